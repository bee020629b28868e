#pragma once

// Task 2: turns the photos in reconstruction/dataSet/ and the calibration in
// reconstruction/input/ into reconstruction/output/3DPointCloud.xyzrgb.
// Returns the task's exit status.
int reconstruct();
