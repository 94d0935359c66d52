// What the main window does when an engine reports the end of a job: the
// log lines (by catalogue message), the status text, the counters to raise
// and the next step. The window applies the result; deciding it here keeps
// the rules testable without windows or drives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/shell/message_catalogue.h"
#include "app/shell/settings.h"

namespace norvane {

enum TJobKind {
  jkNone = 0,
  jkErase = 1,
  jkAudio = 2,
  jkBurnData = 4,
  jkBurnISO = 5,
  jkBuildISO = 6,
  jkVerify = 7
};

enum class TJobOutcome { joDone, joFailed, joAborted };

// The engine's report, copied on the main thread.
struct TEngineCompletion {
  bool Failed = false;          // the engine's failed flag (the audio engine has none: its text decides)
  std::string ErrorText;        // the engine's error text, read once when it failed
  bool Aborted = false;         // the engine reports an abort (data error code 4) or the user asked for one
  bool AbortAnnounced = false;  // the progress window already logged the user's abort
};

// Aborted wins over failed; a failed flag counts even without a text. The
// data engine's error text may hold an earlier command's sense when the job
// went well, so the text alone decides nothing (the audio completion turns
// its text into the flag).
TJobOutcome ClassifyOutcome(const TEngineCompletion& c);

// The progress window's after-job check boxes; all off without a window.
struct TAfterJobBoxes {
  bool Verify = false;
  bool Eject = false;
  bool Shutdown = false;
};

struct TJobLogLine {
  TMessageId Message;
  std::string Text;  // filled from the catalogue
};

// Amounts to add to the stored counters.
struct TJobCounters {
  int DataIncrement = 0;   // 1.14
  int AudioIncrement = 0;  // 1.29
  int EraseCount = 0;      // 0.7
  int AudioBurnCount = 0;  // 0.6
};

enum class TNextStep {
  nsIdle,
  nsVerify,          // switch the progress window to verifying and start VerifyDisc
  nsOfferShutdown,   // start the shutdown-offer timer
  nsAskDriveReport,  // ask the drive report question
};

struct TJobCompletionResult {
  TJobOutcome Outcome = TJobOutcome::joDone;
  std::vector<TJobLogLine> Lines;
  std::optional<std::string> HelpLinkError;  // AddLogHelpLink with this error text
  std::optional<TMessageId> Status;          // status bar and tray tip
  TJobCounters Counters;
  bool CloseProgressWindow = false;  // closed by the program, tray icon restored
  bool ShowMainWindow = false;
  bool Eject = false;  // without logging
  TNextStep Next = TNextStep::nsIdle;
};

// The write-done handling shared by the data burn, the ISO image burn and
// the ISO image build.
TJobCompletionResult CompleteDataWrite(const TMessageCatalogue& cat, TJobKind kind,
                                       const TEngineCompletion& c, const TAfterJobBoxes& boxes,
                                       int filesAdded, int foldersAdded);

TJobCompletionResult CompleteErase(const TMessageCatalogue& cat, const TEngineCompletion& c,
                                   const TAfterJobBoxes& boxes);

// One file that failed to verify; nothing for a file that verified.
std::optional<TJobLogLine> VerifyFileLine(const TMessageCatalogue& cat, bool failed,
                                          const std::string& sourcePath, const std::string& discName);

// End of a verification. askDriveReport: the drive report question is not
// switched off.
TJobCompletionResult CompleteVerify(const TMessageCatalogue& cat, const TEngineCompletion& c,
                                    const TAfterJobBoxes& boxes, int filesAdded, int foldersAdded,
                                    bool askDriveReport);

TJobCompletionResult CompleteAudioWrite(const TMessageCatalogue& cat, const TEngineCompletion& c,
                                        const TAfterJobBoxes& boxes);

// What a person can act on beside an engine's error text: the drive's
// sense code in words (unless the text already says it) and what to do
// about it; nothing for a text that names no known trouble.
std::vector<TJobLogLine> ErrorHelpLines(const TMessageCatalogue& cat, const std::string& errorText);
// The catalogue's "What to do: ..." line of an advice (TAdvice as int, not adNone).
TMessageId AdviceMessage(int advice);

// Adds the result's counters to the stored settings.
void ApplyCounters(TStoredSettings& s, const TJobCounters& counters);

}  // namespace norvane
