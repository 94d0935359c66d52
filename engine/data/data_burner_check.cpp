// The data burner's disc check: the last session read back against the
// checksum list it carries, on a worker thread that reports through the
// owner's poster like the verify does.
#include "engine/data/data_burner.h"

namespace norvane::data {

bool VAZERidovaDav::CheckDisc() {
  WaitForJob();
  job_.EngineError = eeNone;
  job_.SetErrorPath({});
  TCheckSource source;
  if (!DriveCheckSource(device_, source)) return false;
  job_.AbortFlag = false;
  checkProgress_.Abort = false;
  checkProgress_.BlocksDone = 0;
  checkProgress_.BlocksTotal = 0;
  // No file of the compilation is being read: the progress shows the
  // check's own file through CheckingPath.
  job_.ReadFileIndex = 0xFFFFFFFFu;
  job_.EngineState = esVerifying;
  checking_ = true;
  device_.ResetTransferStats();
  const TCheckItemEvent itemHandler = OnCheckItem;
  const TCheckDoneEvent doneHandler = OnCheckDone;
  checker_ = std::thread([this, source, itemHandler, doneHandler] {
    const TCheckResult result = CheckAgainstList(source, checkProgress_, [&](const TCheckItem& item) {
      {
        std::lock_guard lock(checkPathMutex_);
        checkingPath_ = item.Path;
      }
      if (itemHandler) Post([this, itemHandler, item] { itemHandler(this, item); });
    });
    {
      std::lock_guard lock(checkPathMutex_);
      checkingPath_.clear();
    }
    if (result.Outcome == TCheckOutcome::coAborted) job_.EngineError = eeAborted;
    job_.EngineState = esIdle;
    checking_ = false;
    if (doneHandler) Post([this, doneHandler, result] { doneHandler(this, result); });
  });
  return true;
}

std::string VAZERidovaDav::CheckingPath() const {
  std::lock_guard lock(checkPathMutex_);
  return checkingPath_;
}

}  // namespace norvane::data
