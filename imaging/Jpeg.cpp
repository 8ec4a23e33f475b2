#include "imaging/Jpeg.h"

#include "platform/sys/Error.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>

namespace cd {

namespace {

// ---------------------------------------------------------------------------------------------
// The error trap. libjpeg reports a fatal error by calling error_exit, which must not return.
// Ours longjmps back into trapped(), the one place that calls setjmp; the only frames it
// unwinds are libjpeg's own and the step function's, whose locals are all plain data. The
// C++ error is raised only after trapped() has returned, so no exception ever crosses a C frame.

struct ErrorTrap {
    jpeg_error_mgr mgr; // first member: libjpeg hands us &mgr as cinfo->err
    std::jmp_buf jump;
    int code;
};

void trapErrorExit(j_common_ptr cinfo) {
    ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    trap->code = cinfo->err->msg_code;
    std::longjmp(trap->jump, 1);
}

void noOutput(j_common_ptr) {}

// Warnings are counted as the library does, and otherwise ignored.
void ignoreMessage(j_common_ptr cinfo, int level) {
    if (level < 0) ++cinfo->err->num_warnings;
}

void initTrap(ErrorTrap& trap) {
    jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = trapErrorExit;
    trap.mgr.output_message = noOutput;
    trap.mgr.emit_message = ignoreMessage;
    trap.code = 0;
}

using Step = void (*)(void* job);

// Runs one step of library calls; false when the library gave up (the code is in trap.code).
[[gnu::noinline]] bool trapped(ErrorTrap& trap, Step step, void* job) {
    if (setjmp(trap.jump) != 0) return false;
    step(job);
    return true;
}

// The most bytes of margin columns that a row decoded into place lays on the row above it:
// the crop's left edge falls back to an iMCU boundary (at most 4 x 8 - 1 pixels) before a
// margin of at most three iMCUs (see readRegion), 3 bytes a pixel.
constexpr std::size_t kMaxLead = (4 * DCTSIZE - 1 + 3 * 4 * DCTSIZE) * 3;

// A code of our own beside libjpeg's message codes (which are never negative), for a decode
// that the progress monitor ended.
constexpr int kTooManyScansCode = -1;

[[noreturn]] void throwJpegError(int code) {
    if (code == kTooManyScansCode)
        throw Error("Too many scans in JPEG file: more than " + std::to_string(kMaxScans));
    throw Error("JPEG error #" + std::to_string(code));
}

// The library calls this between units of input while it decodes; past kMaxScans (Jpeg.h says
// why there is a limit) the decode is abandoned the way a library error abandons it.
void watchScans(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxScans) return;
    ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    trap->code = kTooManyScansCode;
    std::longjmp(trap->jump, 1);
}

// ---------------------------------------------------------------------------------------------
// Four-component photos: libjpeg turns YCCK into CMYK but has no conversion to RGB, so each
// row is converted here with the formula of Jpeg.h.

unsigned char inkToLight(unsigned int lightA, unsigned int lightB) {
    return static_cast<unsigned char>((lightA * lightB + 127) / 255);
}

void cmykRowToRgb(const unsigned char* in, unsigned char* out, std::size_t pixels, bool inverted) {
    for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 3) {
        unsigned int c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[0] = inkToLight(c, k);
        out[1] = inkToLight(m, k);
        out[2] = inkToLight(y, k);
    }
}

// ---------------------------------------------------------------------------------------------
// Decoding.

struct DecodeJob {
    ErrorTrap trap{};
    jpeg_decompress_struct cinfo{};
    bool created = false;
    const unsigned char* data = nullptr;
    unsigned long size = 0;
    unsigned int denominator = 1;
    jpeg_progress_mgr progress{};

    // The plan for the read step, in output pixels. Columns [firstCol, endCol) and rows
    // [firstRow, endRow) are wanted; they land in dest at (col - destLeft, row - destTop).
    JDIMENSION cropX = 0;
    JDIMENSION cropWidth = 0;
    bool crop = false;
    JDIMENSION skipRows = 0;
    long long firstCol = 0, endCol = 0, firstRow = 0, endRow = 0;
    long long destLeft = 0, destTop = 0;
    unsigned char* dest = nullptr;
    std::size_t destStride = 0;
    unsigned char* rowBuffer = nullptr;

    DecodeJob() = default;
    DecodeJob(const DecodeJob&) = delete;
    DecodeJob& operator=(const DecodeJob&) = delete;
    ~DecodeJob() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

void stepOpen(void* p) {
    DecodeJob* job = static_cast<DecodeJob*>(p);
    job->cinfo.err = &job->trap.mgr;
    job->created = true; // the zeroed struct is safe to destroy even if creation fails
    jpeg_create_decompress(&job->cinfo);
    job->progress.progress_monitor = watchScans;
    job->cinfo.progress = &job->progress;
    jpeg_mem_src(&job->cinfo, job->data, job->size);
    jpeg_read_header(&job->cinfo, TRUE);
}

void stepStart(void* p) {
    DecodeJob* job = static_cast<DecodeJob*>(p);
    jpeg_decompress_struct& c = job->cinfo;
    c.scale_num = 1;
    c.scale_denom = job->denominator;
    c.dct_method = JDCT_FLOAT;
    c.do_fancy_upsampling = TRUE;
    c.do_block_smoothing = TRUE;
    c.quantize_colors = FALSE;
    switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE:
        c.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        c.out_color_space = JCS_CMYK; // made RGB row by row in stepRead
        break;
    default:
        c.out_color_space = JCS_RGB;
        break;
    }
    jpeg_start_decompress(&c);
}

// Reads one row into `row`, which must hold the crop's width of output pixels.
void readRow(jpeg_decompress_struct& c, unsigned char* row) {
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&c, rows, 1);
}

void stepRead(void* p) {
    DecodeJob* job = static_cast<DecodeJob*>(p);
    jpeg_decompress_struct& c = job->cinfo;
    if (job->crop) jpeg_crop_scanline(&c, &job->cropX, &job->cropWidth);
    if (job->skipRows > 0) jpeg_skip_scanlines(&c, job->skipRows);
    const bool grey = c.output_components == 1;
    const bool cmyk = c.output_components == 4;
    const bool inverted = c.saw_Adobe_marker != 0;
    const std::size_t columns = static_cast<std::size_t>(job->endCol - job->firstCol);
    // RGB rows that fill the destination's width are decoded into place: the crop's margin
    // columns fall on the end of the row above (kept and put back) and the start of the row
    // below (written over by its own decode). The first and last rows, whose margins would
    // fall outside the raster, go through the row buffer.
    const std::size_t leadPixels = static_cast<std::size_t>(job->firstCol - job->cropX);
    const std::size_t lead = leadPixels * 3;
    const std::size_t crop = static_cast<std::size_t>(c.output_width) * 3;
    const bool inPlace = c.output_components == 3 && job->firstCol == job->destLeft &&
                         columns * 3 == job->destStride && lead <= kMaxLead;
    const std::size_t total =
        job->destStride * static_cast<std::size_t>(job->endRow - job->destTop);
    unsigned char kept[kMaxLead];
    while (static_cast<long long>(c.output_scanline) < job->endRow) {
        const long long y = c.output_scanline;
        if (y < job->firstRow) {
            readRow(c, job->rowBuffer);
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(y - job->destTop) * job->destStride +
                               static_cast<std::size_t>(job->firstCol - job->destLeft) * 3;
        unsigned char* out = job->dest + at;
        if (inPlace && at >= lead && at - lead + crop <= total) {
            std::memcpy(kept, out - lead, lead);
            readRow(c, out - lead);
            std::memcpy(out - lead, kept, lead);
            continue;
        }
        readRow(c, job->rowBuffer);
        const unsigned char* in =
            job->rowBuffer + leadPixels * static_cast<std::size_t>(c.output_components);
        if (grey) {
            for (std::size_t i = 0; i < columns; ++i)
                out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = in[i];
        } else if (cmyk) {
            cmykRowToRgb(in, out, columns, inverted);
        } else {
            std::memcpy(out, in, columns * 3);
        }
    }
}

// What the library holds for a photo whose components come in several scans (every progressive
// photo, and a sequential one with a scan per component): all coefficients of the image, each
// component's blocks rounded up to whole MCUs, 2 bytes a coefficient. 0 for a single scan,
// which is decoded a row of blocks at a time. Worked out from the header alone, so a file of a
// few hundred bytes cannot make us ask for it.
long long coefficientBytes(const jpeg_decompress_struct& c) {
    if (!c.progressive_mode && c.comps_in_scan >= c.num_components) return 0;
    long long bytes = 0;
    for (int i = 0; i < c.num_components; ++i) {
        const jpeg_component_info& comp = c.comp_info[i];
        const long long hs = std::max(comp.h_samp_factor, 1);
        const long long vs = std::max(comp.v_samp_factor, 1);
        const long long wide = (comp.width_in_blocks + hs - 1) / hs * hs;
        const long long high = (comp.height_in_blocks + vs - 1) / vs * vs;
        bytes += wide * high * static_cast<long long>(sizeof(JBLOCK));
    }
    return bytes;
}

void open(DecodeJob& job, std::span<const unsigned char> data) {
    job.data = data.data();
    job.size = static_cast<unsigned long>(data.size());
    initTrap(job.trap);
    if (!trapped(job.trap, stepOpen, &job)) throwJpegError(job.trap.code);
    const long long w = job.cinfo.image_width;
    const long long h = job.cinfo.image_height;
    if (w * h > kMaxPixels)
        throw Error("Image too large: " + std::to_string(w) + " x " + std::to_string(h) +
                    " pixels (at most " + std::to_string(kMaxPixels) + " pixels)");
    const long long coefficients = coefficientBytes(job.cinfo);
    if (coefficients > kMaxCoefficientBytes)
        throw Error("Image too large to decode: " + std::to_string(w) + " x " + std::to_string(h) +
                    " pixels in several scans need " +
                    std::to_string((coefficients + (1 << 20) - 1) >> 20) + " MB (at most " +
                    std::to_string(kMaxCoefficientBytes >> 20) + " MB)");
}

void start(DecodeJob& job, unsigned int denominator) {
    job.denominator = denominator;
    if (!trapped(job.trap, stepStart, &job)) throwJpegError(job.trap.code);
}

// The pixels decoded beyond the region on each side in one direction (see readRegion).
long long marginFor(const jpeg_decompress_struct& c, int maxFactor,
                    int jpeg_component_info::*factor) {
    if (c.progressive_mode) return 3LL * maxFactor * DCTSIZE;
    for (int i = 0; i < c.num_components; ++i)
        if (c.comp_info[i].*factor < maxFactor) return maxFactor;
    return 0;
}

// Decodes the output pixels under rect into `out` (a raster of the rect's size); the job has
// been opened and started.
void readRegion(DecodeJob& job, const PixelRect& rect, Raster& out) {
    const jpeg_decompress_struct& c = job.cinfo;
    const long long w = c.output_width;
    const long long h = c.output_height;
    job.firstCol = std::max<long long>(rect.left, 0);
    job.endCol = std::min<long long>(rect.right, w);
    job.firstRow = std::max<long long>(rect.top, 0);
    job.endRow = std::min<long long>(rect.bottom, h);
    if (job.firstCol >= job.endCol || job.firstRow >= job.endRow) return;
    job.destLeft = rect.left;
    job.destTop = rect.top;
    job.dest = out.data();
    job.destStride = out.stride();

    // The library treats the edges of a crop like edges of the image (chroma upsampling and
    // block smoothing replicate there), so decode a margin round the region and throw it away:
    // the region's own pixels then see the same neighbours as in a full decode. Block smoothing
    // (progressive photos only) reaches two blocks of each component, which for subsampled
    // chroma are two whole iMCUs, and the upsampling one chroma sample beyond that: three
    // iMCUs cover both. Without smoothing only the upsampling reaches out, one chroma sample
    // (max_samp_factor pixels) on a side where some component is subsampled, nothing where
    // none is. The crop's left edge then falls back to an iMCU boundary by itself.
    const long long marginX =
        marginFor(c, c.max_h_samp_factor, &jpeg_component_info::h_samp_factor);
    const long long marginY =
        marginFor(c, c.max_v_samp_factor, &jpeg_component_info::v_samp_factor);
    const long long cropLeft = std::max<long long>(job.firstCol - marginX, 0);
    const long long cropRight = std::min<long long>(job.endCol + marginX, w);
    job.crop = cropLeft > 0 || cropRight < w;
    job.cropX = static_cast<JDIMENSION>(cropLeft);
    job.cropWidth = static_cast<JDIMENSION>(cropRight - cropLeft);
    if (!job.crop) {
        job.cropX = 0;
        job.cropWidth = static_cast<JDIMENSION>(w);
    }
    job.skipRows = static_cast<JDIMENSION>(std::max<long long>(job.firstRow - marginY, 0));

    std::vector<unsigned char> rowBuffer(static_cast<std::size_t>(w) *
                                         static_cast<std::size_t>(c.output_components));
    job.rowBuffer = rowBuffer.data();
    if (!trapped(job.trap, stepRead, &job)) throwJpegError(job.trap.code);
}

// ---------------------------------------------------------------------------------------------
// Encoding.

struct EncodeJob {
    ErrorTrap trap{};
    jpeg_compress_struct cinfo{};
    bool created = false;
    const Raster* raster = nullptr;
    unsigned char* out = nullptr; // malloc'd by the library's memory destination
    unsigned long outSize = 0;

    EncodeJob() = default;
    EncodeJob(const EncodeJob&) = delete;
    EncodeJob& operator=(const EncodeJob&) = delete;
    ~EncodeJob() {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
};

void stepEncode(void* p) {
    EncodeJob* job = static_cast<EncodeJob*>(p);
    jpeg_compress_struct& c = job->cinfo;
    c.err = &job->trap.mgr;
    job->created = true;
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &job->out, &job->outSize);
    const Raster& raster = *job->raster;
    c.image_width = static_cast<JDIMENSION>(raster.width());
    c.image_height = static_cast<JDIMENSION>(raster.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&c, 90, TRUE);
    // What the defaults already give, stated so that a library with other defaults cannot
    // change the file.
    c.optimize_coding = FALSE;
    c.restart_interval = 0;
    c.restart_in_rows = 0;
    c.smoothing_factor = 0;
    c.write_JFIF_header = TRUE;
    c.JFIF_major_version = 1;
    c.JFIF_minor_version = 1;
    c.density_unit = 0;
    c.X_density = 1;
    c.Y_density = 1;
    c.write_Adobe_marker = FALSE;
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; ++i) {
        c.comp_info[i].h_samp_factor = 1;
        c.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // The library only reads the row.
        JSAMPROW row = const_cast<unsigned char*>(raster.row(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
}

} // namespace

JpegHeader readJpegHeader(std::span<const unsigned char> data) {
    DecodeJob job;
    open(job, data);
    JpegHeader header;
    header.width = static_cast<int>(job.cinfo.image_width);
    header.height = static_cast<int>(job.cinfo.image_height);
    header.grey = job.cinfo.jpeg_color_space == JCS_GRAYSCALE;
    header.progressive = job.cinfo.progressive_mode != 0;
    return header;
}

Raster decodeJpeg(std::span<const unsigned char> data) {
    return decodeJpegScaled(data, 1);
}

Raster decodeJpegRegion(std::span<const unsigned char> data, const PixelRect& rect) {
    if (rect.width() < 0 || rect.height() < 0)
        throw Error("Invalid image rectangle " + std::to_string(rect.left) + ", " +
                    std::to_string(rect.top) + ", " + std::to_string(rect.right) + ", " +
                    std::to_string(rect.bottom));
    DecodeJob job;
    open(job, data);
    // Started even when nothing of the photo is wanted: a photo whose decoding fails at the
    // start (a missing table, say) fails here whatever the rectangle.
    start(job, 1);
    const long long w = job.cinfo.output_width;
    const long long h = job.cinfo.output_height;
    // A rectangle inside the photo is written whole by the decode; only one that leaves it
    // needs white first.
    const bool inside = rect.left >= 0 && rect.top >= 0 && rect.right <= w && rect.bottom <= h;
    Raster out = inside ? Raster::unfilled(rect.width(), rect.height())
                        : Raster::white(rect.width(), rect.height());
    if (out.empty() || rect.right <= 0 || rect.bottom <= 0 || rect.left >= w || rect.top >= h)
        return out;
    readRegion(job, rect, out);
    return out;
}

Raster decodeJpegScaled(std::span<const unsigned char> data, int denominator) {
    if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)
        throw Error("Invalid JPEG scale 1/" + std::to_string(denominator));
    DecodeJob job;
    open(job, data);
    start(job, static_cast<unsigned int>(denominator));
    const int w = static_cast<int>(job.cinfo.output_width);
    const int h = static_cast<int>(job.cinfo.output_height);
    Raster out = Raster::unfilled(w, h);
    readRegion(job, PixelRect{0, 0, w, h}, out);
    return out;
}

std::vector<unsigned char> encodeJpeg(const Raster& raster) {
    if (raster.empty()) return {};
    EncodeJob job;
    job.raster = &raster;
    initTrap(job.trap);
    if (!trapped(job.trap, stepEncode, &job)) throwJpegError(job.trap.code);
    return std::vector<unsigned char>(job.out, job.out + job.outSize);
}

} // namespace cd
