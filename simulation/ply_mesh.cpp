/*
 * Loads a PLY file into memory, turns its header into an ordered list of elements, then walks the
 * body once in that order with a single cursor. The body has no markers between elements, so
 * unwanted values are still read and dropped; otherwise the next element would start at the wrong
 * place. Vertices have to come before faces, because face indices are checked against the number
 * of vertices. Errors travel as texts, empty for success, and the caller's mesh is replaced only
 * once the whole file has been accepted.
 */
#include "simulation/ply_mesh.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace slscan {
namespace {

enum class Scalar { int8, uint8, int16, uint16, int32, uint32, float32, float64 };

// Accepts both the plain and the sized spelling of a type, so "uchar" and "uint8" give the same
// Scalar. For an unknown name it returns false and leaves *type as it was.
bool scalarOf(const std::string& name, Scalar* type) {
  static const struct {
    const char* name;
    Scalar type;
  } kNames[] = {
      {"char", Scalar::int8},      {"int8", Scalar::int8},       {"uchar", Scalar::uint8},
      {"uint8", Scalar::uint8},    {"short", Scalar::int16},     {"int16", Scalar::int16},
      {"ushort", Scalar::uint16},  {"uint16", Scalar::uint16},   {"int", Scalar::int32},
      {"int32", Scalar::int32},    {"uint", Scalar::uint32},     {"uint32", Scalar::uint32},
      {"float", Scalar::float32},  {"float32", Scalar::float32}, {"double", Scalar::float64},
      {"float64", Scalar::float64}};
  for (const auto& entry : kNames) {
    if (name == entry.name) {
      *type = entry.type;
      return true;
    }
  }
  return false;
}

// Bytes one number takes in a binary body; a text body does not use it.
std::size_t sizeOf(Scalar type) {
  switch (type) {
    case Scalar::int8:
    case Scalar::uint8:
      return 1;
    case Scalar::int16:
    case Scalar::uint16:
      return 2;
    case Scalar::int32:
    case Scalar::uint32:
    case Scalar::float32:
      return 4;
    case Scalar::float64:
      return 8;
  }
  return 0;
}

// For a list, countType is the type of the length stored before the items and type that of the
// items. For a single value only type counts.
struct Property {
  std::string name;
  Scalar type = Scalar::float32;
  bool isList = false;
  Scalar countType = Scalar::uint8;
};

// The properties stay in header order, which is the order of the values within each item of the
// body.
struct Element {
  std::string name;
  std::uint64_t count = 0;
  std::vector<Property> properties;
};

// Reads one number of the body: binary little-endian or ascii text.
class BodyReader {
 public:
  // Keeps a reference to bytes, so the string must outlive the reader. The offset must not lie
  // beyond the end, as left() subtracts it from an unsigned size.
  BodyReader(const std::string& bytes, std::size_t offset, bool ascii)
      : bytes_(bytes), offset_(offset), ascii_(ascii) {}

  // Every number is widened to double, which holds integers of up to 32 bits exactly, so callers
  // need one code path for all types. In text the declared type plays no part.
  bool read(Scalar type, double* value) {
    if (ascii_) return readText(value);
    const std::size_t size = sizeOf(type);
    // Tested before the cursor moves, so the offset never passes the end: with 2 bytes left, a
    // float32 is refused.
    if (bytes_.size() - offset_ < size) return false;
    const char* p = bytes_.data() + offset_;
    offset_ += size;
    switch (type) {
      case Scalar::int8:
        return take<std::int8_t>(p, value);
      case Scalar::uint8:
        return take<std::uint8_t>(p, value);
      case Scalar::int16:
        return take<std::int16_t>(p, value);
      case Scalar::uint16:
        return take<std::uint16_t>(p, value);
      case Scalar::int32:
        return take<std::int32_t>(p, value);
      case Scalar::uint32:
        return take<std::uint32_t>(p, value);
      case Scalar::float32:
        return take<float>(p, value);
      case Scalar::float64:
        return take<double>(p, value);
    }
    return false;
  }
  // Bytes (binary) or characters (ascii) left.
  std::size_t left() const { return bytes_.size() - offset_; }
  // A binary body has to end exactly at the last number, while text may end in blanks and line
  // breaks.
  bool onlySpaceLeft() const {
    return !ascii_ ? offset_ == bytes_.size()
                   : bytes_.find_first_not_of(" \t\r\n", offset_) == std::string::npos;
  }

 private:
  // The machine is little-endian, as the file.
  template <typename T>
  static bool take(const char* p, double* value) {
    T t;
    // Copied rather than read through a cast pointer, because numbers are packed without padding:
    // a float after a single uchar starts at an unaligned address.
    std::memcpy(&t, p, sizeof t);
    *value = static_cast<double>(t);
    return true;
  }
  // strtod skips leading white space, line breaks included, so the layout of text lines does not
  // matter. It stops at the terminating null of c_str(), and an end equal to the start means that
  // no number was there.
  bool readText(double* value) {
    const char* start = bytes_.c_str() + offset_;
    char* end = nullptr;
    *value = std::strtod(start, &end);
    if (end == start) return false;
    offset_ += static_cast<std::size_t>(end - start);
    return true;
  }

  const std::string& bytes_;
  std::size_t offset_;
  bool ascii_;
};

// Parses the header; *bodyOffset is where the body starts.
std::string parseHeader(const std::string& bytes, std::vector<Element>* elements, bool* ascii,
                        std::size_t* bodyOffset) {
  if (bytes.compare(0, 4, "ply\n") != 0 && bytes.compare(0, 5, "ply\r\n") != 0) {
    return "it is not a PLY file (no \"ply\" on its first line)";
  }
  const std::size_t end = bytes.find("end_header");
  // The body starts right after this line's newline, and a carriage return before it is passed
  // over. In a binary file the very next byte already belongs to the first number.
  const std::size_t lineEnd = end == std::string::npos ? end : bytes.find('\n', end);
  if (lineEnd == std::string::npos) return "its header has no end_header line";
  *bodyOffset = lineEnd + 1;
  // The stream ends before end_header, so the loop below never meets that keyword; the first
  // getline drops the "ply" line.
  std::istringstream header(bytes.substr(0, end));
  std::string line;
  std::getline(header, line);
  bool formatSeen = false;
  while (std::getline(header, line)) {
    // Splitting at white space also removes the carriage return of files with Windows line ends.
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    if (keyword.empty() || keyword == "comment" || keyword == "obj_info") continue;
    if (keyword == "format") {
      std::string format, version;
      words >> format >> version;
      if (format != "binary_little_endian" && format != "ascii") {
        return "its format \"" + format + "\" is not binary_little_endian or ascii";
      }
      *ascii = format == "ascii";
      formatSeen = true;
    } else if (keyword == "element") {
      Element element;
      // Read as a signed number so that a negative count shows as one and is refused, before the
      // conversion to unsigned could turn it into a huge count.
      long long count = -1;
      words >> element.name >> count;
      if (!words || count < 0) return "its header line \"" + line + "\" is broken";
      element.count = static_cast<std::uint64_t>(count);
      elements->push_back(element);
    } else if (keyword == "property") {
      // A property belongs to the element declared last, so one must exist already.
      if (elements->empty()) return "its header has a property before any element";
      Property property;
      std::string type;
      words >> type;
      if (type == "list") {
        std::string countType, itemType;
        words >> countType >> itemType >> property.name;
        property.isList = true;
        if (!scalarOf(countType, &property.countType) || !scalarOf(itemType, &property.type)) {
          return "its header line \"" + line + "\" has an unknown type";
        }
      } else {
        words >> property.name;
        if (!scalarOf(type, &property.type)) {
          return "its header line \"" + line + "\" has an unknown type";
        }
      }
      if (property.name.empty()) return "its header line \"" + line + "\" is broken";
      elements->back().properties.push_back(property);
    } else {
      return "its header line \"" + line + "\" is not PLY";
    }
  }
  if (!formatSeen) return "its header has no format line";
  return "";
}

std::string readVertices(const Element& element, BodyReader* body, PlyMesh* mesh) {
  // Position of x, y and z among the properties, -1 while not found. With nx ny nz x y z it
  // becomes 3, 4, 5.
  int axis[3] = {-1, -1, -1};
  for (std::size_t i = 0; i < element.properties.size(); ++i) {
    const Property& property = element.properties[i];
    for (int a = 0; a < 3; ++a) {
      if (!property.isList && property.name == std::string(1, static_cast<char>('x' + a))) {
        axis[a] = static_cast<int>(i);
      }
    }
  }
  if (axis[0] < 0 || axis[1] < 0 || axis[2] < 0) return "its vertices have no x, y and z";
  // The caller has checked the count against the bytes left, which bounds this allocation by the
  // size of the file.
  mesh->vertices.resize(element.count);
  for (std::uint64_t v = 0; v < element.count; ++v) {
    for (std::size_t i = 0; i < element.properties.size(); ++i) {
      const Property& property = element.properties[i];
      double value = 0, count = 0;
      if (property.isList) {
        if (!body->read(property.countType, &count)) return "it ends within its vertices";
        // The items of a list are read only to move the cursor past them.
        for (int k = 0; k < static_cast<int>(count); ++k) {
          if (!body->read(property.type, &value)) return "it ends within its vertices";
        }
        continue;
      }
      if (!body->read(property.type, &value)) return "it ends within its vertices";
      for (int a = 0; a < 3; ++a) {
        if (axis[a] == static_cast<int>(i)) mesh->vertices[v][a] = value;
      }
    }
    const cv::Vec3d& p = mesh->vertices[v];
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      return "vertex " + std::to_string(v) + " is not a finite point";
    }
  }
  return "";
}

// Expects mesh->vertices to be filled already. Other properties of a face are read and dropped,
// and their polygon stays empty, so they add no triangle.
std::string readFaces(const Element& element, BodyReader* body, PlyMesh* mesh) {
  const std::size_t vertexCount = mesh->vertices.size();
  for (std::uint64_t f = 0; f < element.count; ++f) {
    for (const Property& property : element.properties) {
      const bool indices = property.name == "vertex_indices" || property.name == "vertex_index";
      // A single value counts as a list of one, so the loop below serves both kinds.
      double count = 1, value = 0;
      if (property.isList && !body->read(property.countType, &count)) {
        return "it ends within its faces";
      }
      // Checked before any item is read, so a wrong count cannot start a long run of reads.
      if (indices && (!property.isList || count < 3 || count > 1000)) {
        return "face " + std::to_string(f) + " is not a polygon of 3 to 1000 vertices";
      }
      std::vector<int> polygon;
      for (int k = 0; k < static_cast<int>(count); ++k) {
        if (!body->read(property.type, &value)) return "it ends within its faces";
        if (indices) {
          // Checked while still a double, before the conversion to int: with 8 vertices, indices 0
          // to 7 pass.
          if (!(value >= 0 && value < static_cast<double>(vertexCount))) {
            return "face " + std::to_string(f) + " names vertex " +
                   std::to_string(static_cast<long long>(value)) + " of " +
                   std::to_string(vertexCount);
          }
          polygon.push_back(static_cast<int>(value));
        }
      }
      // A fan around the first corner, keeping the polygon's winding: 4 7 9 2 gives (4, 7, 9) and
      // (4, 9, 2). It fills only polygons that are convex, or at least wholly visible from that
      // corner.
      for (std::size_t k = 2; k < polygon.size(); ++k) {
        mesh->triangles.emplace_back(polygon[0], polygon[k - 1], polygon[k]);
      }
    }
  }
  return "";
}

// Reads and drops all values of the element, so that the cursor ends where the next one begins.
std::string skipElement(const Element& element, BodyReader* body) {
  for (std::uint64_t item = 0; item < element.count; ++item) {
    for (const Property& property : element.properties) {
      double count = 1, value = 0;
      if (property.isList && !body->read(property.countType, &count)) {
        return "it ends within its " + element.name + " elements";
      }
      for (int k = 0; k < static_cast<int>(count); ++k) {
        if (!body->read(property.type, &value)) {
          return "it ends within its " + element.name + " elements";
        }
      }
    }
  }
  return "";
}

}  // namespace

std::string readPlyMesh(const std::string& path, PlyMesh* mesh) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "cannot open " + path;
  std::ostringstream content;
  content << file.rdbuf();
  const std::string bytes = content.str();
  std::vector<Element> elements;
  bool ascii = false;
  std::size_t bodyOffset = 0;
  std::string error = parseHeader(bytes, &elements, &ascii, &bodyOffset);
  // Also built after a header error, but then the loop stops before its first read.
  BodyReader body(bytes, bodyOffset, ascii);
  PlyMesh read;
  bool haveVertices = false, haveFaces = false;
  for (const Element& element : elements) {
    if (!error.empty()) break;
    // Each item of an element with properties takes at least a byte (a
    // character in text): a count beyond the file is no reason to allocate.
    if (!element.properties.empty() && element.count > body.left()) {
      error =
          "it ends before its " + std::to_string(element.count) + " " + element.name + " elements";
      break;
    }
    // Such items take no room in the body, so there is nothing to read whatever their count.
    if (element.properties.empty()) continue;
    // Only the first vertex element and the first face element after it are kept. Others, such as
    // faces that come before the vertices, go to skipElement.
    if (element.name == "vertex" && !haveVertices) {
      error = readVertices(element, &body, &read);
      haveVertices = true;
    } else if (element.name == "face" && haveVertices && !haveFaces) {
      error = readFaces(element, &body, &read);
      haveFaces = true;
    } else {
      error = skipElement(element, &body);
    }
  }
  // haveFaces implies haveVertices. A face element with a count of 0 is enough, and gives a mesh
  // without triangles.
  if (error.empty() && !haveFaces) error = "it has no vertices followed by faces";
  // Catches counts that are too small, which would otherwise drop the rest of the file silently.
  if (error.empty() && !body.onlySpaceLeft()) error = "it holds more than its header says";
  if (!error.empty()) return path + ": " + error;
  *mesh = std::move(read);
  return "";
}

}  // namespace slscan
