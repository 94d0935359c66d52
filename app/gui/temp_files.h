// The program's temporary files: the "temp" folder emptied at start and at
// close, and the temporary WAVE files of the audio job.
#pragma once

#include <string>

namespace norvane {

// The temporary WAVE files live in a folder of our own inside the folder the
// user chose (setting 1.34), which may be a music folder: clean-up then
// never touches the user's files.
std::string TempWavWorkFolder(const std::string& configuredFolder);
// Deletes the ".wav" files (any case) of TempWavWorkFolder(configured);
// returns how many were deleted. Errors are ignored.
int DeleteTempWavs(const std::string& configuredFolder);
// Deletes everything inside folder (the folder itself stays); links are
// removed, never followed.
int EmptyFolder(const std::string& folder);

}  // namespace norvane
