#include "model/ply_file_check.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace slscan {
namespace {

enum class PlyFormat { kNone, kAscii, kLittleEndian, kBigEndian };

struct PlyType {
  int bytes = 0;  // 0: no type of PLY
  char kind = 0;  // 'i' signed, 'u' unsigned whole numbers, 'f' floating point
};

PlyType plyType(const std::string& name) {
  static const std::map<std::string, PlyType> types = {
      {"char", {1, 'i'}},  {"int8", {1, 'i'}},    {"uchar", {1, 'u'}},  {"uint8", {1, 'u'}},
      {"short", {2, 'i'}}, {"int16", {2, 'i'}},   {"ushort", {2, 'u'}}, {"uint16", {2, 'u'}},
      {"int", {4, 'i'}},   {"int32", {4, 'i'}},   {"uint", {4, 'u'}},   {"uint32", {4, 'u'}},
      {"float", {4, 'f'}}, {"float32", {4, 'f'}}, {"double", {8, 'f'}}, {"float64", {8, 'f'}},
  };
  const auto found = types.find(name);
  return found == types.end() ? PlyType() : found->second;
}

struct PlyProperty {
  std::string name;
  PlyType type;  // of the value, or of a list's entries
  bool list = false;
  PlyType lengthType;  // of a list's length
};

struct PlyElement {
  std::string name;
  long long count = 0;
  std::vector<PlyProperty> properties;

  const PlyProperty* property(const std::string& wanted) const {
    for (const PlyProperty& p : properties) {
      if (p.name == wanted) return &p;
    }
    return nullptr;
  }
};

struct PlyHeader {
  PlyFormat format = PlyFormat::kNone;
  std::vector<PlyElement> elements;

  const PlyElement* element(const std::string& wanted) const {
    for (const PlyElement& e : elements) {
      if (e.name == wanted) return &e;
    }
    return nullptr;
  }
};

// The words of a line, split where the reader splits them.
std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(" \t\r", at)) != std::string::npos) {
    const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// A whole number of decimal digits, with a sign where one is allowed.
bool wholeNumber(const std::string& text, bool signedAllowed, long long& value) {
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) ||
                        (signedAllowed && text[0] == '-') || text[0] == '+')) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size();
}

// One line of the header into header; empty text, or what is wrong with it.
std::string readHeaderLine(const std::vector<std::string>& words, PlyHeader& header) {
  const std::string& keyword = words[0];
  if (keyword == "comment" || keyword == "obj_info") return "";
  if (keyword == "format") {
    if (header.format != PlyFormat::kNone || !header.elements.empty() || words.size() != 3) {
      return "is not a format line where it stands";
    }
    if (words[1] == "ascii") header.format = PlyFormat::kAscii;
    if (words[1] == "binary_little_endian") header.format = PlyFormat::kLittleEndian;
    if (words[1] == "binary_big_endian") header.format = PlyFormat::kBigEndian;
    if (header.format == PlyFormat::kNone) {
      return "names a format other than ascii, binary_little_endian and binary_big_endian";
    }
    return "";
  }
  if (keyword == "element") {
    PlyElement element;
    if (words.size() != 3 || !wholeNumber(words[2], false, element.count)) {
      return "is not an element with its count (a whole number from 0)";
    }
    element.name = words[1];
    if (header.element(element.name) != nullptr) return "repeats an element's name";
    header.elements.push_back(element);
    return "";
  }
  if (keyword == "property") {
    if (header.elements.empty()) return "is a property before any element";
    PlyProperty property;
    property.list = words.size() == 5 && words[1] == "list";
    if (property.list) {
      property.lengthType = plyType(words[2]);
      property.type = plyType(words[3]);
      if (property.lengthType.kind != 'u' && property.lengthType.kind != 'i') {
        return "is a list whose length is not of a whole number's type";
      }
    } else if (words.size() == 3) {
      property.type = plyType(words[1]);
    }
    if (property.type.bytes == 0) return "is not a property of a PLY type with its name";
    property.name = words.back();
    PlyElement& element = header.elements.back();
    if (element.property(property.name) != nullptr) return "repeats a property's name";
    element.properties.push_back(property);
    return "";
  }
  return "is not a line of a PLY header";
}

// The header up to end_header; afterwards in is at the body's first byte.
std::string readHeader(std::istream& in, PlyHeader& header) {
  std::string line;
  if (!std::getline(in, line) || (line != "ply" && line != "ply\r")) return "is not a PLY file";
  // A header longer than this is not one a scanner writes.
  for (int number = 2; number < 10000 && std::getline(in, line); ++number) {
    // Open3D's reader would take a zero byte for the end of its text.
    if (line.find('\0') != std::string::npos) {
      return "has a broken PLY header: line " + std::to_string(number) + " holds a zero byte";
    }
    const std::vector<std::string> words = wordsOf(line);
    if (words.empty()) continue;
    if (words.size() == 1 && words[0] == "end_header") {
      if (header.format == PlyFormat::kNone) return "has a broken PLY header: no format line";
      // Open3D's reader takes the byte after end_header and a space for the
      // body's first: the body would be read a byte off from where it starts.
      if (header.format != PlyFormat::kAscii && line != "end_header" && line != "end_header\r") {
        return "has a broken PLY header: line " + std::to_string(number) +
               " holds more than end_header before a binary body";
      }
      for (const PlyElement& element : header.elements) {
        // Its records would take no bytes: a reader would count through them forever.
        if (element.count > 0 && element.properties.empty()) {
          return "has a broken PLY header: an element without properties";
        }
      }
      return "";
    }
    const std::string problem = readHeaderLine(words, header);
    if (!problem.empty()) {
      return "has a broken PLY header: line " + std::to_string(number) + " " + problem;
    }
  }
  return "has a broken PLY header: no end_header line";
}

// Each of the names once, as a number, or none of them.
bool allOrNone(const PlyElement& vertex, const char* const (&names)[3]) {
  int numbers = 0;
  for (const char* name : names) {
    const PlyProperty* p = vertex.property(name);
    if (p != nullptr && !p->list) ++numbers;
    if (p != nullptr && p->list) return false;
  }
  return numbers == 0 || numbers == 3;
}

// Open3D takes the faces' vertices from vertex_indices, else from
// vertex_index: both are checked, whichever it takes.
bool isFaceIndices(const PlyElement& element, const PlyProperty& property) {
  return element.name == "face" &&
         (property.name == "vertex_indices" || property.name == "vertex_index");
}

std::string headerProblem(const PlyHeader& header) {
  const PlyElement* vertex = header.element("vertex");
  if (vertex == nullptr) return "has a broken PLY header: no vertex element";
  if (vertex->count == 0) return "holds no points";
  if (!allOrNone(*vertex, {"x", "y", "z"}) || vertex->property("x") == nullptr) {
    return "has no x, y and z for its points";
  }
  if (!allOrNone(*vertex, {"nx", "ny", "nz"})) {
    return "has a broken PLY header: its points have some of nx, ny and nz, or lists of them";
  }
  if (!allOrNone(*vertex, {"red", "green", "blue"})) {
    return "has a broken PLY header: its points have some of red, green and blue, or lists of "
           "them";
  }
  const PlyElement* face = header.element("face");
  for (const PlyProperty& p : face != nullptr ? face->properties : std::vector<PlyProperty>()) {
    if (isFaceIndices(*face, p) && !p.list) {
      return "has a broken PLY header: the faces' " + p.name + " is not a list";
    }
  }
  return "";
}

enum class Read { kOk, kEnd, kBad };

// Reads the body's values one at a time, as text or binary.
class BodyReader {
 public:
  BodyReader(std::istream& in, PlyFormat format, long long bytes)
      : in_(in), format_(format), left_(bytes) {}

  long long bytesLeft() const { return left_; }

  // Passes over n binary values of the type.
  Read skip(const PlyType& type, long long n) {
    if (format_ == PlyFormat::kAscii) {
      for (long long k = 0; k < n; ++k) {
        const Read read = word();
        if (read != Read::kOk) return read;
      }
      return Read::kOk;
    }
    if (n > left_ / type.bytes) return Read::kEnd;
    left_ -= n * type.bytes;
    in_.seekg(n * type.bytes, std::ios::cur);
    return Read::kOk;
  }

  Read value(const PlyType& type, double& v) {
    if (format_ == PlyFormat::kAscii) {
      const Read read = word();
      if (read != Read::kOk) return read;
      return parse(type, v) ? Read::kOk : Read::kBad;
    }
    unsigned char bytes[8];
    if (type.bytes > left_ || !in_.read(reinterpret_cast<char*>(bytes), type.bytes)) {
      return Read::kEnd;
    }
    left_ -= type.bytes;
    if (format_ == PlyFormat::kBigEndian) std::reverse(bytes, bytes + type.bytes);
    v = decode(type, bytes);
    return Read::kOk;
  }

 private:
  // The next word of a text body, as its reader splits it.
  Read word() {
    word_.clear();
    for (int c; (c = in_.get()) != EOF;) {
      if (c == '\0') return Read::kBad;
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        if (!word_.empty()) return Read::kOk;
      } else {
        word_ += static_cast<char>(c);
      }
    }
    return word_.empty() ? Read::kEnd : Read::kOk;
  }

  bool parse(const PlyType& type, double& v) const {
    if (type.kind == 'f') {
      char* end = nullptr;
      v = std::strtod(word_.c_str(), &end);
      return end == word_.c_str() + word_.size();
    }
    long long whole = 0;
    if (!wholeNumber(word_, type.kind == 'i', whole)) return false;
    // The range of the type, as a binary body would hold it.
    const long long top = (1LL << (8 * type.bytes - (type.kind == 'i' ? 1 : 0))) - 1;
    const long long bottom = type.kind == 'i' ? -top - 1 : 0;
    v = static_cast<double>(whole);
    return whole >= bottom && whole <= top;
  }

  static double decode(const PlyType& type, const unsigned char* b) {
    switch (type.bytes) {
      case 1:
        return type.kind == 'i' ? static_cast<double>(static_cast<std::int8_t>(b[0]))
                                : static_cast<double>(b[0]);
      case 2: {
        std::uint16_t u;
        std::memcpy(&u, b, 2);
        return type.kind == 'i' ? static_cast<double>(static_cast<std::int16_t>(u))
                                : static_cast<double>(u);
      }
      case 4: {
        std::uint32_t u;
        std::memcpy(&u, b, 4);
        if (type.kind == 'f') {
          float f;
          std::memcpy(&f, b, 4);
          return f;
        }
        return type.kind == 'i' ? static_cast<double>(static_cast<std::int32_t>(u))
                                : static_cast<double>(u);
      }
      default: {
        double d;
        std::memcpy(&d, b, 8);
        return d;
      }
    }
  }

  std::istream& in_;
  PlyFormat format_;
  long long left_;  // bytes of a binary body not read yet
  std::string word_;
};

// How the body's messages name an element's records.
std::string recordsOf(const PlyElement& element) {
  if (element.name == "vertex") return "points";
  if (element.name == "face") return "faces";
  return "records of one of its elements";
}

std::string cutShort(const PlyElement& element) {
  return "is cut short: its header announces more " + recordsOf(element) + " than it holds";
}

std::string brokenBody(const PlyElement& element, long long record, const std::string& what) {
  const std::string noun = element.name == "vertex" ? "point"
                           : element.name == "face" ? "face"
                                                    : "record";
  return "has a broken PLY body: " + what + " in " + noun + " " + std::to_string(record);
}

std::string number(double v) {
  std::ostringstream text;
  text << v;
  return text.str();
}

// Open3D cuts a face into triangles in a time that grows with the square of
// its vertices (8,000 took 0.24 s; a million in a 12 MB file would take an
// hour). A scanner's mesh has triangles, a cylinder's cap some hundred.
constexpr long long kMaxFaceVertices = 1000;

// The vertices of one face: 3 to kMaxFaceVertices, each one of the file's points.
std::string faceProblem(BodyReader& body, const PlyElement& face, const PlyProperty& indices,
                        long long record, long long length, long long vertices) {
  if (length < 3) {
    return "has a face of fewer than 3 vertices: face " + std::to_string(record) + " has " +
           std::to_string(length);
  }
  if (length > kMaxFaceVertices) {
    return "has a face of more than " + std::to_string(kMaxFaceVertices) + " vertices: face " +
           std::to_string(record) + " has " + std::to_string(length);
  }
  for (long long k = 0; k < length; ++k) {
    double index = 0;
    const Read read = body.value(indices.type, index);
    if (read == Read::kEnd) return cutShort(face);
    if (read == Read::kBad) return brokenBody(face, record, "a vertex index that is no number");
    if (!(index >= 0 && index < static_cast<double>(vertices))) {
      return "has a face naming a point it does not hold: face " + std::to_string(record) +
             " names point " + number(index) + ", the points are 0 to " +
             std::to_string(vertices - 1);
    }
  }
  return "";
}

// One record of an element whose records differ in length (a list among its
// properties), or of any element of a text body.
std::string recordProblem(BodyReader& body, const PlyElement& element, long long record,
                          long long vertices) {
  for (const PlyProperty& property : element.properties) {
    if (!property.list) {
      const Read read = body.skip(property.type, 1);
      if (read == Read::kEnd) return cutShort(element);
      if (read == Read::kBad) return brokenBody(element, record, "a zero byte in its text");
      continue;
    }
    double length = 0;
    const Read read = body.value(property.lengthType, length);
    if (read == Read::kEnd) return cutShort(element);
    if (read == Read::kBad || length < 0) {
      return brokenBody(element, record, "a list length that is no whole number from 0");
    }
    const long long entries = static_cast<long long>(length);
    if (isFaceIndices(element, property)) {
      const std::string problem = faceProblem(body, element, property, record, entries, vertices);
      if (!problem.empty()) return problem;
    } else {
      const Read entriesRead = body.skip(property.type, entries);
      if (entriesRead == Read::kEnd) return cutShort(element);
      if (entriesRead == Read::kBad) return brokenBody(element, record, "a zero byte in its text");
    }
  }
  return "";
}

std::string bodyProblem(std::istream& in, const PlyHeader& header, long long bodyBytes) {
  BodyReader body(in, header.format, bodyBytes);
  const long long vertices = header.element("vertex")->count;
  for (const PlyElement& element : header.elements) {
    bool fixedLength = header.format != PlyFormat::kAscii;
    long long recordBytes = 0;
    for (const PlyProperty& property : element.properties) {
      fixedLength = fixedLength && !property.list;
      recordBytes += property.type.bytes;
    }
    if (fixedLength) {
      if (element.count > 0 &&
          body.skip({static_cast<int>(recordBytes), 'u'}, element.count) != Read::kOk) {
        return cutShort(element);
      }
      continue;
    }
    for (long long record = 0; record < element.count; ++record) {
      const std::string problem = recordProblem(body, element, record, vertices);
      if (!problem.empty()) return problem;
    }
  }
  return "";
}

}  // namespace

std::string plyFileProblem(const std::string& path, PlyContents& contents) {
  contents = PlyContents();
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot be opened (" + path + ")";
  PlyHeader header;
  std::string problem = readHeader(in, header);
  if (problem.empty()) problem = headerProblem(header);
  if (problem.empty()) {
    const std::streamoff bodyStart = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(bodyStart);
    problem = bodyProblem(in, header, static_cast<long long>(end - bodyStart));
  }
  if (!problem.empty()) return problem + " (" + path + ")";
  const PlyElement& vertex = *header.element("vertex");
  contents.vertices = vertex.count;
  if (const PlyProperty* red = vertex.property("red")) {
    if (red->type.kind == 'f') contents.colourTop = 1;
    if (red->type.kind != 'f' && red->type.bytes == 2) contents.colourTop = 65535;
  }
  const PlyElement* face = header.element("face");
  contents.faces = face != nullptr ? face->count : 0;
  return "";
}

}  // namespace slscan
