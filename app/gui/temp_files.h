// The program's temporary files: the "temp" folder emptied at start and at
// close, and the temporary WAVE files of the audio job.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace norvane {

// The temporary WAVE files live in a folder of our own inside the folder the
// user chose (setting 1.34), which may be a music folder: clean-up then
// never touches the user's files.
std::string TempWavWorkFolder(const std::string& configuredFolder);
// Deletes the ".wav" files (any case) of TempWavWorkFolder(configured);
// returns how many were deleted. Errors are ignored.
int DeleteTempWavs(const std::string& configuredFolder);
// What the choice of a folder for temporary WAVE files looks at: free bytes
// of the file system holding a path, and the roots of the local file
// systems the user may write to.
struct TTempSpace {
  std::function<double(const std::string& path)> FreeBytes;
  std::vector<std::string> Roots;
};
// statvfs, and the writable mount points of local block devices.
TTempSpace SystemTempSpace();
// The folder (configured form, before TempWavWorkFolder) for an audio job
// that needs `needed` bytes: the configured one when its file system has
// the room, else "NorvaneTempAudio" at the first root that has; empty when
// none has.
std::string ChooseTempWavFolder(const std::string& configured, double needed, const TTempSpace& space);

// Deletes everything inside folder (the folder itself stays); links are
// removed, never followed.
int EmptyFolder(const std::string& folder);

}  // namespace norvane
