#pragma once

#include <stdexcept>
#include <string>

// The nine process-wide settings. Written only by the configuration file
// operations below (at start-up and by task 5); read by every module.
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

extern Settings settings;

inline const char* const kConfigFileName = "zebConfig.xml";
inline const char* const kDefaultConfigFileName = "zebConfigDefault.xml";

// A configuration file that exists but cannot be parsed; what() says why.
struct ConfigFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every field at its default.
Settings defaultSettings();
// Sets every field to its default.
void resetSettings();

// Loads "zebConfig.xml" into the settings. Returns false, with a message, when
// the file does not open. A file that exists but does not parse, or a folder
// in its place, throws ConfigFileError and changes nothing.
bool loadConfigFile();

// Resets the settings to the defaults and writes them to path. Returns an
// empty text on success, otherwise why the file could not be written.
std::string createConfigFile(const std::string& path);

// The start-up load: loads "zebConfig.xml", creating it with the defaults when
// it is missing. Returns false, after saying why, when the run must stop
// because the file exists but cannot be read or parsed.
bool startupLoadSettings();

// The configuration document of the given settings (the process's own when
// none are given), as written to the file.
std::string configDocument(const Settings& values = settings);
