#pragma once

#include <stdexcept>
#include <string>

namespace slscan {

// The nine settings of a run. The shell (app/) holds the one instance of a run
// and hands the values each task needs down; the configuration file
// operations below fill it (at start-up and by task 5).
struct Settings {
  int projWidth = 0;       // projector width in pixels
  int projHeight = 0;      // projector height in pixels
  int camId = 0;           // capture device index
  int camWidth = 0;        // frame width requested from the camera, pixels
  int camHeight = 0;       // frame height requested from the camera, pixels
  int projWinX = 0;        // screen x of the projector window's top-left corner
  int projWinY = 0;        // screen y of the projector window's top-left corner
  int blackThreshold = 0;  // lit when white - black exceeds this, gray levels
  int whiteThreshold = 0;  // a bit is unreliable below this pattern/inverse difference
};

inline const char* const kConfigFileName = "zebConfig.xml";
inline const char* const kDefaultConfigFileName = "zebConfigDefault.xml";

// A configuration file that exists but cannot be parsed; what() says why.
struct ConfigFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every field at its default.
Settings defaultSettings();
// Sets every field to its default.
void resetSettings(Settings& settings);

// Loads "zebConfig.xml" into settings. Returns false, with a message, when
// the file does not open. A file that exists but does not parse, or a folder
// in its place, throws ConfigFileError and changes nothing.
bool loadConfigFile(Settings& settings);

// Resets settings to the defaults and writes them to path. Returns an
// empty text on success, otherwise why the file could not be written.
std::string createConfigFile(const std::string& path, Settings& settings);

// The start-up load: loads "zebConfig.xml" into settings, creating it with the defaults when
// it is missing. Returns false, after saying why, when the run must stop
// because the file exists but cannot be read or parsed.
bool startupLoadSettings(Settings& settings);

// The configuration document of the given settings, as written to the file.
std::string configDocument(const Settings& values);

}  // namespace slscan
