// Real windows and camera; filled in with the device seam.
