// Writes the seed corpora of the fuzz targets: photos of every kind libjpeg makes (each with a
// settings trailer for the photo target), settings files, integer texts.
//   fuzz_corpus_maker <folder>   fills <folder>/photo, <folder>/settings, <folder>/inttext

#include "fuzz/PhotoInput.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using Bytes = std::vector<unsigned char>;

// libjpeg cannot carry on after error_exit, so this must not return. Ending the process here is
// also why encode has no failure path of its own.
[[noreturn]] void abortOnError(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    std::fprintf(stderr, "fuzz_corpus_maker: libjpeg error: %s\n", text);
    std::exit(1);
}

// The colour space stored in the file, not the one fed in: encode hands libjpeg RGB for YCbCr, and
// CMYK for both Cmyk and Ycck.
enum class Colour { YCbCr, Grey, Cmyk, Ycck };

// The table in makePhotos fills this by position, so a new field belongs at the end, with a
// default that leaves the existing rows as they are.
struct PhotoKind {
    const char* name;
    int w, h;
    Colour colour = Colour::YCbCr;
    int hLuma = 2, vLuma = 2; // luma sampling factors; chroma is 1 x 1
    bool progressive = false;
    bool arithmetic = false;
    // Counted in rows of MCUs, not of pixels; 0 writes no restart markers.
    int restartRows = 0;
    bool optimise = false;
    int quality = 85;
    bool bigComment = false; // a 64 KB-ish APP1 segment before the frame
};

// A gradient plus noise of 0 to 36, so that the blocks have both low and high frequencies to code.
// channel(10, 0, 0) is 40 + 15 = 55. The sum wraps at 256, which puts a hard edge every 64 pixels
// along x for k = 0. It depends on its arguments alone, so each run makes the same pixels.
unsigned char channel(int x, int y, int k) {
    const unsigned h =
        static_cast<unsigned>(x) * 0x9E3779B1u ^ static_cast<unsigned>(y) * 0x85EBCA77u;
    const int smooth = k == 0 ? x * 4 : k == 1 ? y * 4 : (x + y) * 2;
    return static_cast<unsigned char>((smooth + static_cast<int>((h >> (8 * k)) % 37)) & 0xFF);
}

// Compresses one synthetic picture in memory. The order of the libjpeg calls matters: input
// format, defaults, colour space, sampling, scan script, start, markers, rows; several of these
// calls overwrite what an earlier one set.
Bytes encode(const PhotoKind& kind) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    err.error_exit = abortOnError;
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // Given a null buffer, libjpeg allocates one and grows it as needed; out and outSize are
    // dependable only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = static_cast<JDIMENSION>(kind.w);
    c.image_height = static_cast<JDIMENSION>(kind.h);
    switch (kind.colour) {
    case Colour::YCbCr:
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        break;
    case Colour::Grey:
        c.input_components = 1;
        c.in_color_space = JCS_GRAYSCALE;
        break;
    case Colour::Cmyk:
    case Colour::Ycck:
        c.input_components = 4;
        c.in_color_space = JCS_CMYK;
        break;
    }
    // Needs in_color_space, from which it picks the file's colour space, and resets the other
    // parameters; hence it stands after the switch and before every setting below.
    jpeg_set_defaults(&c);
    if (kind.colour == Colour::Cmyk) jpeg_set_colorspace(&c, JCS_CMYK);
    // CMYK input is stored as CMYK by default, so YCCK has to be asked for. The call also rewrites
    // the sampling factors, so it must come before they are set.
    if (kind.colour == Colour::Ycck) jpeg_set_colorspace(&c, JCS_YCCK);
    jpeg_set_quality(&c, kind.quality, TRUE);
    // A grey picture has a single component and keeps the default factors; hLuma and vLuma of a
    // Grey kind have no effect.
    if (kind.colour != Colour::Grey) {
        c.comp_info[0].h_samp_factor = kind.hLuma;
        c.comp_info[0].v_samp_factor = kind.vLuma;
        for (int i = 1; i < c.num_components; ++i) {
            c.comp_info[i].h_samp_factor = 1;
            c.comp_info[i].v_samp_factor = 1;
        }
        // K is kept at the resolution of luma, but the loop above has just set it to 1 x 1. With 2
        // x 2 an MCU then holds 4 + 1 + 1 + 4 = 10 blocks, the most that JPEG allows.
        if (kind.colour == Colour::Ycck) {
            c.comp_info[3].h_samp_factor = kind.hLuma;
            c.comp_info[3].v_samp_factor = kind.vLuma;
        }
    }
    c.arith_code = kind.arithmetic ? TRUE : FALSE;
    c.optimize_coding = kind.optimise ? TRUE : FALSE;
    c.restart_in_rows = kind.restartRows;
    // Builds the scan script from the number of components and the colour space, so both must be
    // final by now.
    if (kind.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // libjpeg takes extra markers only between the start and the first row. The 65000 bytes stay
    // under the 65533 that one segment can carry. The filler contains 0xFF bytes, the first at
    // index 73 (73 * 7 = 511), so a reader has to skip the segment by its length instead of
    // searching it for the next marker.
    if (kind.bigComment) {
        Bytes exif(65000, 0);
        std::memcpy(exif.data(), "Exif\0\0", 6);
        for (std::size_t i = 6; i < exif.size(); ++i)
            exif[i] = static_cast<unsigned char>(i * 7);
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(kind.w) *
                                   static_cast<std::size_t>(c.input_components));
    // jpeg_write_scanlines advances next_scanline, which is the only counter of this loop.
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < kind.w; ++x)
            for (int k = 0; k < c.input_components; ++k)
                row[static_cast<std::size_t>(x * c.input_components + k)] = channel(x, y, k);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Copied only after the finish, which flushes the last bytes and sets the final size.
    // Destroying the compressor does not release the buffer, so it is freed here.
    Bytes bytes(out, out + outSize);
    std::free(out);
    return bytes;
}

// Writes the whole file or ends the program with status 1. The result of fclose counts too, since
// buffered bytes may fail to reach the disk only then. Empty input works: fwrite returns 0, which
// equals the size.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "fuzz_corpus_maker: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void writeText(const std::string& path, const std::string& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

// The photo with settings: a centred cut-out, one far off the photo's corner, one that the
// size checks refuse.
void writePhotoSeeds(const std::string& dir, const std::string& name, const Bytes& photo) {
    cd::fuzz::PhotoInput centred;
    centred.cutW = 31;
    centred.cutH = 23;
    centred.finalW = 64;
    centred.finalH = 48;
    centred.previewW = 17;
    centred.previewH = 13;
    centred.text = "Cam";
    cd::fuzz::PhotoInput corner = centred;
    corner.centreXAt = 65000;
    corner.centreYAt = 200;
    corner.cutW = 61;
    corner.cutH = 45;
    corner.date = false;
    // A valid two-byte UTF-8 letter, a space, then 0xFF, a byte that cannot occur in UTF-8.
    corner.text = "\xC3\xA8 \xFF";
    const struct {
        const char* suffix;
        cd::fuzz::PhotoInput settings;
    } variants[] = {{"centred", centred}, {"corner", corner}};
    // The trailer goes after the last byte of the photo, so a photo that was cut short still comes
    // with complete settings.
    for (const auto& v : variants) {
        Bytes input = photo;
        const Bytes t = v.settings.trailer();
        input.insert(input.end(), t.begin(), t.end());
        writeFile(dir + "/" + name + "-" + v.suffix, input);
    }
    // Sizes taken raw: a zero-width cut-out.
    Bytes refused = photo;
    // Edited as bytes after trailer() has built them: offsets 4, 5 and 12 follow the layout it
    // writes and must change with it, and the trailer must be at least 13 bytes long. The |=
    // leaves the other bits of byte 12 alone.
    Bytes t = centred.trailer();
    t[12] |= 2;
    t[4] = t[5] = 0;
    refused.insert(refused.end(), t.begin(), t.end());
    writeFile(dir + "/" + name + "-refused", refused);
}

void makePhotos(const std::string& dir) {
    // No side in this table is a multiple of 8, so the blocks at the right and bottom edges are
    // partly padding. For s420, 67 x 45 takes 5 x 3 MCUs of 16 x 16, which cover 80 x 48. The
    // names become file names and must differ, or one kind would overwrite another.
    const PhotoKind kinds[] = {
        {"s420", 67, 45},
        {"s422", 53, 37, Colour::YCbCr, 2, 1},
        {"s444", 41, 29, Colour::YCbCr, 1, 1},
        {"s411", 75, 21, Colour::YCbCr, 4, 1},
        {"s440", 33, 49, Colour::YCbCr, 1, 2},
        {"grey", 47, 35, Colour::Grey},
        {"progressive420", 67, 45, Colour::YCbCr, 2, 2, true},
        {"progressive444", 41, 29, Colour::YCbCr, 1, 1, true},
        {"progressivegrey", 47, 35, Colour::Grey, 1, 1, true},
        {"arithmetic", 53, 37, Colour::YCbCr, 2, 2, false, true},
        {"arithmeticprogressive", 53, 37, Colour::YCbCr, 2, 1, true, true},
        {"restarts", 70, 52, Colour::YCbCr, 2, 2, false, false, 1},
        {"restartsprogressive", 70, 52, Colour::YCbCr, 2, 2, true, false, 2},
        {"optimised", 45, 33, Colour::YCbCr, 2, 2, false, false, 0, true},
        {"cmyk", 39, 27, Colour::Cmyk, 1, 1},
        {"ycck", 39, 27, Colour::Ycck, 2, 2},
        {"quality1", 45, 33, Colour::YCbCr, 2, 2, false, false, 0, false, 1},
        {"quality100", 45, 33, Colour::YCbCr, 1, 1, false, false, 0, false, 100},
        {"onepixel", 1, 1},
        {"wide", 301, 3},
        {"tall", 3, 211, Colour::Grey},
        {"app1", 29, 21, Colour::YCbCr, 2, 2, false, false, 0, false, 85, true},
    };
    for (const PhotoKind& kind : kinds) {
        const Bytes photo = encode(kind);
        writePhotoSeeds(dir, kind.name, photo);
        // Cut short at a few points, so that every stage of a broken file is in the corpus.
        if (std::strcmp(kind.name, "s420") == 0 || std::strcmp(kind.name, "progressive420") == 0 ||
            std::strcmp(kind.name, "arithmetic") == 0 || std::strcmp(kind.name, "restarts") == 0) {
            // Multiplied before dividing, then rounded down: 2 percent of 1999 bytes keeps 39.
            for (int percent : {2, 10, 30, 50, 70, 90}) {
                const Bytes cut(photo.begin(),
                                photo.begin() +
                                    static_cast<std::ptrdiff_t>(photo.size()) * percent / 100);
                writePhotoSeeds(dir, std::string(kind.name) + "-cut" + std::to_string(percent),
                                cut);
            }
        }
    }
    // A tiny file whose header claims a larger photo (the frame's height and width patched).
    Bytes claims = encode(PhotoKind{"claims", 16, 16});
    // Starts after the two bytes of the SOI marker; the bound keeps i + 8 inside the file. After
    // FF C0 (a baseline frame, which the defaults of PhotoKind give) come two bytes of length and
    // one of precision, so the height is at i + 5 and the width at i + 7, high byte first: 0x07D0
    // and 0x0BB8. The coded data remains that of 16 x 16 pixels.
    for (std::size_t i = 2; i + 9 < claims.size(); ++i) {
        if (claims[i] == 0xFF && claims[i + 1] == 0xC0) {
            claims[i + 5] = 0x07; // height 2000
            claims[i + 6] = 0xD0;
            claims[i + 7] = 0x0B; // width 3000
            claims[i + 8] = 0xB8;
            break;
        }
    }
    writePhotoSeeds(dir, "claims", claims);
    // These two are written as they are, with no trailer.
    writeText(dir + "/empty", "");
    writeText(dir + "/text", "not a photo at all, only a name ending in .jpg\n");
}

void makeSettings(const std::string& dir) {
    // The crlf, bom and UTF-16 seeds are all derived from this text, so a key added here reaches
    // them too. It must stay ASCII for the widening loop below.
    const std::string full = "[Immagine iniziale]\n"
                             "Cartelladilavoro=/home/cam/incoming\n"
                             "Nome=IMG_0042.jpg\n"
                             "[Selezione]\n"
                             "X=640\n"
                             "Y=480\n"
                             "Larghezza=401\n"
                             "Altezza=301\n"
                             "RiquadroL=160\n"
                             "RiquadroA=105\n"
                             "RiquadroTop=100\n"
                             "RiquadroLeft=300\n"
                             "[Immagine finale]\n"
                             "Larghezza=640\n"
                             "Altezza=480\n"
                             "Cartella=/var/www/webcam\n"
                             "Nome=webcam\n"
                             "Testosuimm=Veduta dal lago\n"
                             "Orasuimm=1\n"
                             "[Automatico]\n"
                             "Tempo=60\n";
    writeText(dir + "/full", full);
    std::string crlf;
    for (char c : full) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    writeText(dir + "/crlf", crlf);
    writeText(dir + "/bom", "\xEF\xBB\xBF" + full);
    // UTF-16 of both byte orders, with a character outside the 16-bit plane and half a pair.
    const std::string wide = crlf + "[Altro]\r\nK=\xF0\x9F\x99\x82\r\n";
    // Widens byte by byte: ASCII gets a zero byte beside it, and only the one character that
    // starts with 0xF0 is really decoded. Any other multi-byte character put in the text would
    // come out as one wrong unit per byte.
    for (const bool big : {false, true}) {
        std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
        for (std::size_t i = 0; i < wide.size(); ++i) {
            // Through unsigned char, because where char is signed 0xF0 would be negative and the
            // test below would never match.
            unsigned u = static_cast<unsigned char>(wide[i]);
            if (u == 0xF0) { // the one 4-byte character: U+1F642 as a surrogate pair
                // 0x1F642 - 0x10000 = 0xF642; its upper ten bits, 0x3D, give 0xD83D and its lower
                // ten, 0x242, give 0xDE42. Big-endian output is D8 3D DE 42, little-endian 3D D8
                // 42 DE.
                for (unsigned half : {0xD83Du, 0xDE42u}) {
                    out += static_cast<char>(big ? half >> 8 : half & 0xFF);
                    out += static_cast<char>(big ? half & 0xFF : half >> 8);
                }
                // With the loop's own step, this passes all four bytes of the character.
                i += 3;
                continue;
            }
            out += big ? '\0' : static_cast<char>(u);
            out += big ? static_cast<char>(u) : '\0';
        }
        writeText(dir + (big ? "/utf16be" : "/utf16le"), out);
        // Five bytes less takes off the line end (four bytes) and one byte of the second
        // surrogate, leaving an odd length.
        writeText(dir + (big ? "/utf16be-cut" : "/utf16le-cut"), out.substr(0, out.size() - 5));
    }
    // Not valid as UTF-8: 0xE0 would begin a three-byte sequence, but a space follows. In
    // Windows-1252 the bytes are accented letters, the euro sign and curly quotes.
    writeText(dir + "/cp1252", "[Immagine finale]\r\nTestosuimm=Citt\xE0 \x80 \x93vista\x94\r\n"
                               "Cartella=C:\\Foto\\caff\xE8\r\n");
    writeText(dir + "/utf8", "[Immagine finale]\nTestosuimm=Citt\xC3\xA0 \xE2\x82\xAC\n");
    // Section and key names in another letter case, blanks around names and values, both kinds of
    // quotes, and hexadecimal with 0x and with $.
    writeText(dir + "/quoted", "[ selezione ]\n  x = \"0x20\" \nY='$20'\nlarghezza =  \" 7 \"\n"
                               "[IMMAGINE FINALE]\nTestosuimm=\"\"\nOrasuimm=false\n");
    // 2147483648 is one more than a signed 32-bit integer holds. The section comes twice with
    // different values for X, and the last key has no value.
    writeText(dir + "/comments", "; settings\n[Selezione]\n;X=1\nX=12a\nY=2147483648\n\n\n"
                                 "[Selezione]\nX=7\n[Automatico]\nTempo=\n");
    // A key before any section, a header that is not closed, an empty section name, an empty key,
    // a carriage return inside a line, a line without an equals sign, and no newline at the end.
    writeText(dir + "/odd", "X=1\n[Selezione\nY=-1\n[]\n=5\n[Automatico]\r\nTempo=5\rX\n"
                            "Nome\n[Immagine finale]\nOrasuimm=-1");
    writeText(dir + "/long", "[Immagine finale]\nTestosuimm=" + std::string(3000, 'a') + "\n");
    // The explicit length carries the string past the NUL: 18 bytes of section line, 6 of Nome=a,
    // the NUL and the b make 26.
    writeText(dir + "/nul", std::string("[Immagine finale]\nNome=a\0b\n", 26));
    writeText(dir + "/lonecr", "junk=1\r");
    writeText(dir + "/empty", "");
}

void makeIntTexts(const std::string& dir) {
    // Values on both sides of the 32-bit limits, in decimal and hexadecimal, and texts with signs,
    // blanks or prefixes in odd places or with no digits at all.
    const char* const texts[] = {"00",
                                 " 7",
                                 "$A",
                                 "7 ",
                                 "-2147483648",
                                 "2147483647",
                                 "2147483648",
                                 "-2147483649",
                                 "0xFFFFFFFF",
                                 "-$80000000",
                                 "x1f",
                                 "+0X7fffffff",
                                 "$100000000",
                                 "000000000000000000001",
                                 "",
                                 " ",
                                 "-",
                                 "$",
                                 "0x",
                                 "+-1",
                                 "\t1",
                                 "1e3",
                                 "$ff ",
                                 "  -0",
                                 "-$FFFFFFFF",
                                 "0x0x1",
                                 "99999999999"};
    // Files are numbered by position, t0 onwards, so a text inserted in the middle renames those
    // after it; append new ones instead.
    int n = 0;
    for (const char* t : texts)
        writeText(dir + "/t" + std::to_string(n++), t);
}

// A folder that exists already is accepted, so the tool can be run again on the same one. Makes
// one level only: the parent must be there.
void makeDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "fuzz_corpus_maker: cannot make %s\n", path.c_str());
        std::exit(1);
    }
}

} // namespace

// Returns 2 for wrong usage; a failure later on ends with 1 from wherever it happens. The folders
// are made first, the root before its subfolders, because the functions that write seeds create
// none. Seeds of the same name are overwritten, and other files already there are left.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_corpus_maker <folder>\n");
        return 2;
    }
    const std::string root = argv[1];
    makeDir(root);
    for (const char* sub : {"photo", "settings", "inttext"})
        makeDir(root + "/" + sub);
    makePhotos(root + "/photo");
    makeSettings(root + "/settings");
    makeIntTexts(root + "/inttext");
    return 0;
}
