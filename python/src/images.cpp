// The command-line tool's own image files for the batch work in Python:
// vkt._read_image and vkt._write_image run the tool's strip reader and
// writer (tools/image_io), so that a picture read or written here has
// exactly the pixels, bytes and ICC profile of `vkt batch` -- the same
// 16-bit reduction and alpha over black on input, the same zlib level,
// filters and iCCP chunk on PNG output. The GIL is released for the file
// work; each call has a reader or writer of its own.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "arrays.h"
#include "binding.h"
#include "image_io.h"

namespace vktpy {
namespace {

// Raised as vkt.ImageError: a file the tool's image I/O cannot read or write.
struct ImageFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Rows per call to the reader and writer: the tool's own strip height.
constexpr int kStrip = 64;

std::string path_of(const py::handle& obj) {
    if (!py::isinstance<py::str>(obj) && !py::isinstance<py::bytes>(obj) && !py::hasattr(obj, "__fspath__"))
        type_error("path must be str, bytes or os.PathLike, not " +
                   py::str(py::type::of(obj).attr("__name__")).cast<std::string>());
    py::bytes b = py::module_::import("os").attr("fsencode")(obj);
    std::string s = b;
    if (s.find('\0') != std::string::npos) value_error("path contains a NUL character");
    return s;
}

std::string shown(const std::string& path) {
    return py::str(py::module_::import("os").attr("fsdecode")(py::bytes(path))).cast<std::string>();
}

py::tuple read_image(const py::handle& pathObj) {
    const std::string path = path_of(pathObj);
    vkttool::ImageReader reader;
    std::string err;
    bool ok;
    {
        py::gil_scoped_release nogil;
        ok = reader.open(path, err);
    }
    if (!ok) throw ImageFileError(shown(path) + ": " + err);
    const int w = reader.width(), h = reader.height(), ch = reader.channels();
    auto out = new_array<uint8_t>({h, w, ch});
    uint8_t* o = out.mutable_data();
    const size_t pitch = size_t(w) * size_t(ch);
    {
        py::gil_scoped_release nogil;
        for (int y = 0; ok && y < h; y += kStrip)
            ok = reader.read_rows(o + pitch * size_t(y), pitch, h - y < kStrip ? h - y : kStrip, err);
    }
    if (!ok) throw ImageFileError(shown(path) + ": " + err);
    py::object icc = py::none();
    if (!reader.icc().empty())
        icc = py::bytes(reinterpret_cast<const char*>(reader.icc().data()), reader.icc().size());
    return py::make_tuple(std::move(out), icc);
}

void write_image(const py::handle& pathObj, const py::handle& pixels, const py::object& iccObj) {
    const std::string path = path_of(pathObj);
    vkttool::ImageType type;
    if (!vkttool::image_type_for(path, type))
        value_error("cannot write an image file of this type (" + vkttool::extension_of(path) +
                    "): use .ppm, .pgm, .pam or .png");
    py::array a = want_array<uint8_t>(pixels, "pixels");
    if (a.ndim() == 2) a = a.attr("reshape")(a.shape(0), a.shape(1), 1);
    if (a.ndim() != 3) value_error("pixels must be (height, width) or (height, width, channels)");
    const int ch = int(a.shape(2));
    const bool fits = (type == vkttool::ImageType::PPM && ch == 3) || (type == vkttool::ImageType::PGM && ch == 1) ||
                      (type == vkttool::ImageType::PAM && (ch == 1 || ch == 3 || ch == 4)) ||
                      (type == vkttool::ImageType::PNG && (ch == 1 || ch == 3));
    if (!fits)
        value_error(std::to_string(ch) + "-channel pixels cannot go into a " + vkttool::extension_of(path) +
                    " file (PPM: 3, PGM: 1, PAM: 1, 3 or 4, PNG: 1 or 3)");
    Pixels px = want_pixels(a, "pixels", ch);
    std::string icc;
    if (!iccObj.is_none()) {
        if (!py::isinstance<py::bytes>(iccObj) && !py::isinstance<py::bytearray>(iccObj))
            type_error("icc must be bytes or None");
        icc = py::isinstance<py::bytes>(iccObj) ? iccObj.cast<std::string>()
                                                 : std::string(py::bytearray(iccObj));
        if (type != vkttool::ImageType::PNG && !icc.empty())
            value_error("an ICC profile can be written only into a PNG file");
    }
    vkttool::ImageWriter writer;
    std::string err;
    bool ok;
    {
        py::gil_scoped_release nogil;
        ok = writer.create(path, type, px.width, px.height, ch, reinterpret_cast<const uint8_t*>(icc.data()),
                           icc.size(), err);
        for (int y = 0; ok && y < px.height; y += kStrip)
            ok = writer.write_rows(px.data + size_t(px.step) * size_t(y), size_t(px.step),
                                   px.height - y < kStrip ? px.height - y : kStrip, err);
        if (ok) ok = writer.finish(err);
    }
    if (!ok) throw ImageFileError(shown(path) + ": " + err);
}

}  // namespace

void add_images(py::module_& m) {
    py::register_exception<ImageFileError>(m, "ImageError", PyExc_Exception);
    m.attr("ImageError").attr("__module__") = "vkt";
    m.attr("ImageError").attr("__doc__") = "An image file (PPM, PGM, PAM, PNG) that cannot be read or written.";
    m.def("_read_image", &read_image, py::arg("path"),
          "Reads a PPM, PGM, PAM or PNG file (known by its content) as the vkt tool does: (pixels, icc), pixels\n"
          "(H, W, C) uint8 with C = 1, 3 or 4 (CMYK), icc the PNG's profile as bytes or None.");
    m.def("_write_image", &write_image, py::arg("path"), py::arg("pixels"), py::arg("icc") = py::none(),
          "Writes pixels into a PPM, PGM, PAM or PNG file chosen by the extension, byte for byte as the vkt\n"
          "tool writes it (icc: a PNG's iCCP profile). The file appears under its name only when complete.");
}

}  // namespace vktpy
