// The floor of the cycle's decode: libjpeg-turbo's own region decode of a box, with nothing of
// ours in between, for scripts/bench.sh to set the cycle against.
//
//   region_floor FILE LEFT TOP RIGHT BOTTOM
//
// The file is read into memory first (untimed); then, once untimed and three times timed, the
// box is decoded from memory the way the library's documentation shows: jpeg_crop_scanline to
// the box's columns, jpeg_skip_scanlines to its top row, jpeg_read_scanlines of every row down
// to its bottom into one row buffer, and jpeg_abort_decompress. The decoder's settings are the
// cycle's (float inverse DCT, smooth upsampling, RGB out), so both do the same arithmetic.
// Prints the fastest timed run in milliseconds and the peak resident memory in KiB.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <jpeglib.h>

namespace {

double decodeBox(const std::vector<unsigned char>& data, JDIMENSION left, JDIMENSION top,
                 JDIMENSION right, JDIMENSION bottom) {
    const auto t0 = std::chrono::steady_clock::now();
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err); // a library error ends the program: the photo is ours
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&c, TRUE);
    c.dct_method = JDCT_FLOAT;
    c.do_fancy_upsampling = TRUE;
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    JDIMENSION x = left;
    JDIMENSION width = right - left;
    jpeg_crop_scanline(&c, &x, &width);
    jpeg_skip_scanlines(&c, top);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    JSAMPROW rows[1] = {row.data()};
    while (c.output_scanline < bottom)
        jpeg_read_scanlines(&c, rows, 1);
    jpeg_abort_decompress(&c);
    jpeg_destroy_decompress(&c);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: region_floor FILE LEFT TOP RIGHT BOTTOM\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> data{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    if (data.empty()) {
        std::fprintf(stderr, "region_floor: cannot read %s\n", argv[1]);
        return 1;
    }
    const auto arg = [&](int i) { return static_cast<JDIMENSION>(std::atol(argv[i])); };
    decodeBox(data, arg(2), arg(3), arg(4), arg(5));
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        const double ms = decodeBox(data, arg(2), arg(3), arg(4), arg(5));
        if (i == 0 || ms < best) best = ms;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %ld\n", best, usage.ru_maxrss);
    return 0;
}
