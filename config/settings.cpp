#include "config/settings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <opencv2/core.hpp>

#include "platform/file_writer.h"

namespace slscan {

namespace {

// cv::FileNode's int conversion: 0 for a missing node, reals rounded half to
// even, 2147483647 for text, maps and sequences.
int readInt(const cv::FileNode& node) { return static_cast<int>(node); }

// The entry key of a map; an empty node (reads as 0) when node is not a map,
// where the library would throw, e.g. for <Projector>1024</Projector>.
cv::FileNode entry(const cv::FileNode& node, const char* key) {
  return node.isMap() ? node[key] : cv::FileNode();
}

// The library's XML reader reads past the end of some truncated or binary
// documents and crashes; such a file is refused before it gets there. This
// checks only that the file is text, looks like XML and ends outside a tag.
std::string xmlProblem(const std::string& text) {
  if (text.find('\0') != std::string::npos) return "it is not a text file (it holds a NUL byte)";
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "it is empty";
  if (text[start] != '<') return "it is not an XML document";
  std::size_t at = start;
  while ((at = text.find('<', at)) != std::string::npos) {
    if (text.compare(at, 4, "<!--") == 0) {
      const std::size_t end = text.find("-->", at + 4);
      if (end == std::string::npos) return "it ends inside a comment";
      at = end + 3;
      continue;
    }
    char quote = 0;
    std::size_t i = at + 1;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      } else if (c == '<') {
        return "a tag is not closed";
      }
    }
    if (i >= text.size()) return "it ends inside a tag";
    at = i + 1;
  }
  return {};
}

}  // namespace

Settings defaultSettings() {
  Settings defaults;
  defaults.projWidth = 1024;
  defaults.projHeight = 768;
  defaults.camId = 0;
  defaults.camWidth = 1600;
  defaults.camHeight = 1200;
  defaults.projWinX = 1324;
  defaults.projWinY = -20;
  defaults.blackThreshold = 40;
  defaults.whiteThreshold = 5;
  return defaults;
}

void resetSettings(Settings& settings) { settings = defaultSettings(); }

bool loadConfigFile(Settings& settings) {
  // A folder opens as a stream, and reading it throws from the stream buffer.
  std::error_code unreadable;  // an unreadable path is no folder
  if (std::filesystem::is_directory(kConfigFileName, unreadable))
    throw ConfigFileError("a folder stands in its place");
  {
    std::ifstream in(kConfigFileName, std::ios::binary);
    if (in) {
      std::string text;
      try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      } catch (const std::ios_base::failure&) {
        throw ConfigFileError("it cannot be read");
      }
      const std::string problem = xmlProblem(text);
      if (!problem.empty()) throw ConfigFileError(problem);
    }
  }
  std::unique_ptr<cv::FileStorage> opened;
  try {
    opened = std::make_unique<cv::FileStorage>(kConfigFileName, cv::FileStorage::READ);
  } catch (const cv::Exception& e) {
    throw ConfigFileError(e.err);
  }
  cv::FileStorage& fs = *opened;
  if (!fs.isOpened()) {
    std::cout << "Failed to open Configuration File. " << std::endl;
    return false;
  }
  const cv::FileNode root = fs.root();
  Settings loaded;
  try {
    const cv::FileNode projector = entry(root, "Projector");
    const cv::FileNode camera = entry(root, "Camera");
    const cv::FileNode position = entry(entry(root, "ProjectorWindow"), "Position");
    const cv::FileNode reconstruction = entry(root, "Reconstruction");
    loaded.projWidth = readInt(entry(projector, "Width"));
    loaded.projHeight = readInt(entry(projector, "Height"));
    loaded.camId = readInt(entry(camera, "ID"));
    loaded.camWidth = readInt(entry(camera, "Width"));
    loaded.camHeight = readInt(entry(camera, "Height"));
    loaded.projWinX = readInt(entry(position, "x"));
    loaded.projWinY = readInt(entry(position, "y"));
    loaded.blackThreshold = readInt(entry(reconstruction, "blackThreshold"));
    loaded.whiteThreshold = readInt(entry(reconstruction, "whiteThreshold"));
  } catch (const cv::Exception& e) {
    throw ConfigFileError(e.err);
  }
  settings = loaded;
  fs.release();
  return true;
}

std::string configDocument(const Settings& values) {
  cv::FileStorage fs(".xml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  fs << "Projector"
     << "{:"
     << "Width" << values.projWidth << "Height" << values.projHeight << "}";
  fs << "Camera"
     << "{:"
     << "ID" << values.camId << "Width" << values.camWidth << "Height" << values.camHeight << "}";
  fs << "ProjectorWindow"
     << "{:"
     << "Position"
     << "{:"
     << "x" << values.projWinX << "y" << values.projWinY << "}"
     << "}";
  fs << "Reconstruction"
     << "{:"
     << "blackThreshold" << values.blackThreshold << "whiteThreshold" << values.whiteThreshold
     << "}";
  return fs.releaseAndGetString();
}

std::string createConfigFile(const std::string& path, Settings& settings) {
  resetSettings(settings);
  return writeFileAtomically(path, configDocument(settings));
}

bool startupLoadSettings(Settings& settings) {
  // A file the user wrote is never replaced: only a missing file is created.
  try {
    if (loadConfigFile(settings)) return true;
  } catch (const ConfigFileError& e) {
    std::cout << "Error: the configuration file \"" << kConfigFileName
              << "\" could not be read: " << e.what()
              << ".\nFix or remove it and start again; it was left as it is." << std::endl;
    return false;
  }
  std::error_code unreadable;  // an unreadable path counts as missing, as stat says
  if (std::filesystem::exists(kConfigFileName, unreadable)) {
    std::cout << "Error: the configuration file \"" << kConfigFileName
              << "\" exists but cannot be opened. Check its permissions; it was left as it is."
              << std::endl;
    return false;
  }
  std::cout << "A new one with default settings has been created.\n\n";
  const std::string error = createConfigFile(kConfigFileName, settings);
  if (!error.empty()) {
    std::cout << "Could not write \"" << kConfigFileName << "\": " << error
              << ". Going on with the default settings." << std::endl;
  }
  try {
    loadConfigFile(settings);
  } catch (const ConfigFileError&) {
    // The defaults are in memory already.
  }
  return true;
}

}  // namespace slscan
