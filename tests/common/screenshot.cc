/*
 * Compares a rendered frame with a stored PNG, pixel for pixel and without tolerance. Frames are
 * first converted to packed RGBA and scaled, so pictures from the device and from disk share one
 * layout, and the comparison, the difference picture and the PNG code need to know nothing of the
 * panel's format. With the update variable set the reference is written and no comparison happens;
 * otherwise a failure leaves pictures in the output folder for inspection.
 */
#include "screenshot.h"

#include <png.h>

#include <cstdlib>
#include <filesystem>

namespace screenshot {

namespace {

int bytes_per_pixel(Format f) {
    switch(f) {
        case Format::L8: return 1;
        case Format::RGB888: return 3;
        case Format::ARGB8888: return 4;
    }
    return 1;
}

// A variable that is set but empty counts as unset.
std::string out_dir() {
    const char* env = std::getenv("VANTREL_SCREENSHOT_OUT");
    return env && *env ? env : "screenshot_failures";
}

bool updating() {
    const char* env = std::getenv("VANTREL_UPDATE_REFS");
    return env && std::string(env) == "1";
}

// The result has the size of the actual picture. Where that reaches beyond the reference, pixels
// count as different; parts that only the reference has do not appear.
Picture diff_picture(const Picture& actual, const Picture& ref) {
    Picture d = actual;
    for(int y = 0; y < actual.height; y++) {
        for(int x = 0; x < actual.width; x++) {
            size_t i = ((size_t)y * actual.width + x) * 4;
            bool inside = x < ref.width && y < ref.height;
            size_t j = ((size_t)y * ref.width + x) * 4;
            // The check of inside comes first because j may point past the reference's pixels, or
            // at a wrong row, when the sizes differ. Alpha is compared too.
            bool same = inside && std::equal(&actual.rgba[i], &actual.rgba[i] + 4, &ref.rgba[j]);
            if(same) {
                // Matching pixels keep a quarter of their brightness, 200 becoming 50, and are
                // made opaque so that the red ones stand out.
                for(int c = 0; c < 3; c++) d.rgba[i + c] = (uint8_t)(actual.rgba[i + c] / 4);
                d.rgba[i + 3] = 255;
            }
            else {
                d.rgba[i] = 255;
                d.rgba[i + 1] = 0;
                d.rgba[i + 2] = 0;
                d.rgba[i + 3] = 255;
            }
        }
    }
    return d;
}

} // namespace

Picture to_picture(const Frame& frame, int scale) {
    int bpp = bytes_per_pixel(frame.format);
    int stride = frame.stride ? frame.stride : frame.width * bpp;
    Picture p;
    p.width = frame.width * scale;
    p.height = frame.height * scale;
    p.rgba.resize((size_t)p.width * p.height * 4);
    for(int y = 0; y < p.height; y++) {
        // Integer division repeats source pixels: with a scale of 3, output rows 0 to 2 read
        // source row 0 and rows 3 to 5 read row 1.
        const uint8_t* row = frame.data + (size_t)(y / scale) * stride;
        for(int x = 0; x < p.width; x++) {
            const uint8_t* s = row + (size_t)(x / scale) * bpp;
            uint8_t* d = &p.rgba[((size_t)y * p.width + x) * 4];
            switch(frame.format) {
                case Format::L8: d[0] = d[1] = d[2] = s[0], d[3] = 255; break;
                // Colour frames hold blue first in memory, so red and blue change places here and
                // in the ARGB8888 case.
                case Format::RGB888: d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255; break;
                case Format::ARGB8888: d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3]; break;
            }
        }
    }
    return p;
}

bool write_png(const std::string& path, const Picture& picture) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if(!parent.empty()) std::filesystem::create_directories(parent);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)picture.width;
    image.height = (png_uint_32)picture.height;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, picture.rgba.data(), 0, nullptr) != 0;
}

bool write_png(const std::string& path, const Frame& frame, int scale) { return write_png(path, to_picture(frame, scale)); }

bool read_png(const std::string& path, Picture* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Has to be set before the size is computed, since PNG_IMAGE_SIZE depends on it; libpng then
    // converts whatever the file holds to four bytes per pixel.
    image.format = PNG_FORMAT_RGBA;
    out->width = (int)image.width;
    out->height = (int)image.height;
    out->rgba.resize(PNG_IMAGE_SIZE(image));
    if(!png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

::testing::AssertionResult matches_reference(const Frame& frame, const std::string& ref_dir, const std::string& name,
                                             int scale) {
    std::string ref_path = ref_dir + "/" + name + ".png";
    Picture actual = to_picture(frame, scale);
    if(updating()) {
        if(!write_png(ref_path, actual)) return ::testing::AssertionFailure() << "cannot write " << ref_path;
        return ::testing::AssertionSuccess() << "wrote " << ref_path;
    }
    std::string actual_path = out_dir() + "/" + name + ".actual.png";
    Picture ref;
    // A missing or unreadable reference is a failure, not a silent pass, and the actual picture is
    // kept so that it can be looked at.
    if(!read_png(ref_path, &ref)) {
        write_png(actual_path, actual);
        return ::testing::AssertionFailure() << "no reference " << ref_path << " (actual picture in " << actual_path
                                             << "; VANTREL_UPDATE_REFS=1 writes it)";
    }
    // Counts pixels, not bytes. With unequal sizes nothing is counted and the message gives the
    // two sizes instead.
    size_t differing = 0;
    if(ref.width == actual.width && ref.height == actual.height) {
        for(size_t i = 0; i < actual.rgba.size(); i += 4) {
            if(!std::equal(&actual.rgba[i], &actual.rgba[i] + 4, &ref.rgba[i])) differing++;
        }
        if(differing == 0) return ::testing::AssertionSuccess();
    }
    std::string diff_path = out_dir() + "/" + name + ".diff.png";
    write_png(actual_path, actual);
    write_png(diff_path, diff_picture(actual, ref));
    auto failure = ::testing::AssertionFailure();
    if(ref.width != actual.width || ref.height != actual.height)
        failure << name << ": size " << actual.width << "x" << actual.height << ", reference " << ref.width << "x"
                << ref.height;
    else
        failure << name << ": " << differing << " pixels differ from " << ref_path;
    failure << " (see " << actual_path << " and " << diff_path << ")";
    return failure;
}

} // namespace screenshot
