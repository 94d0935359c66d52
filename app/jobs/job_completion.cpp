#include "app/jobs/job_completion.h"

#include <algorithm>
#include <cctype>

#include "engine/drive/troubleshooting.h"

namespace norvane {

namespace {

bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isspace(ch) != 0; });
}

// The texts of one kind of job's end.
struct TDoneTexts {
  TMessageId Done;       // success line
  TMessageId WithError;  // failure line with <#error>
  TMessageId StatusDone;
  TMessageId StatusError;
  TMessageId AbortedByUser;  // also the error text of an abort the engine did not describe
  TMessageId Unable;         // error text of a failure the engine did not describe
};

TDoneTexts TextsOf(TJobKind kind) {
  switch (kind) {
    case jkBurnISO:
      return {{11, 92}, {11, 91}, {10, 21}, {10, 22}, {11, 39}, {11, 94}};
    case jkBuildISO:
      return {{11, 90}, {11, 89}, {10, 18}, {10, 19}, {11, 39}, {11, 45}};
    case jkErase:
      return {{11, 15}, {11, 14}, {10, 2}, {10, 3}, {11, 40}, {11, 43}};
    case jkAudio:
      return {{11, 57}, {11, 56}, {10, 15}, {10, 16}, {11, 55}, {11, 46}};
    default:
      return {{11, 18}, {11, 17}, {10, 5}, {10, 6}, {11, 39}, {11, 45}};
  }
}

class TLines {
 public:
  TLines(const TMessageCatalogue& cat, TJobCompletionResult& r) : Cat_(cat), R_(r) {}
  void Add(TMessageId m, const TPlaceholderList& params = {}) {
    R_.Lines.push_back({m, Cat_.GetMessageTextParams(m, params)});
  }
  std::string Text(TMessageId m) const { return Cat_.GetMessageText(m); }
  const TMessageCatalogue& Catalogue() const { return Cat_; }

 private:
  const TMessageCatalogue& Cat_;
  TJobCompletionResult& R_;
};

// The failure or abort lines every kind shares: the abort (unless the
// progress window logged it already), then the "done with error" line with
// the engine's text, or, when the engine gave none, a text that still says
// what happened, so no failed or aborted job ever reads as a success.
void AddUnsuccessfulLines(TLines& lines, TJobCompletionResult& r, const TDoneTexts& t,
                          const TEngineCompletion& c) {
  std::string error = c.ErrorText;
  if (r.Outcome == TJobOutcome::joAborted) {
    if (!c.AbortAnnounced) lines.Add(t.AbortedByUser);
    if (IsBlank(error)) error = lines.Text(t.AbortedByUser);
  } else if (IsBlank(error)) {
    error = lines.Text(t.Unable);
  }
  lines.Add(t.WithError, {{"<#error>", error}});
  for (TJobLogLine& line : ErrorHelpLines(lines.Catalogue(), error)) r.Lines.push_back(std::move(line));
  r.HelpLinkError = error;
  r.Status = t.StatusError;
}

}  // namespace

TJobOutcome ClassifyOutcome(const TEngineCompletion& c) {
  if (c.Aborted) return TJobOutcome::joAborted;
  if (c.Failed) return TJobOutcome::joFailed;
  return TJobOutcome::joDone;
}

TJobCompletionResult CompleteDataWrite(const TMessageCatalogue& cat, TJobKind kind,
                                       const TEngineCompletion& c, const TAfterJobBoxes& boxes,
                                       int filesAdded, int foldersAdded) {
  TJobCompletionResult r;
  TLines lines(cat, r);
  const TDoneTexts t = TextsOf(kind);
  r.Outcome = ClassifyOutcome(c);
  if (r.Outcome != TJobOutcome::joDone) {
    // After a failure the check boxes are not honoured: no eject, no
    // shutdown offer.
    r.CloseProgressWindow = true;
    r.ShowMainWindow = true;
    AddUnsuccessfulLines(lines, r, t, c);
    return r;
  }
  r.Counters.DataIncrement = 1;
  lines.Add(t.Done);
  r.Status = t.StatusDone;
  if (kind == jkBurnData && boxes.Verify) {
    r.Next = TNextStep::nsVerify;
    lines.Add({11, 30},
              {{"<#files>", std::to_string(filesAdded)}, {"<#directories>", std::to_string(foldersAdded)}});
    return r;
  }
  r.CloseProgressWindow = true;
  // The main window is shown again by the shutdown offer or, without it,
  // here.
  r.Eject = boxes.Eject && kind != jkBuildISO;
  if (boxes.Shutdown) {
    r.Next = TNextStep::nsOfferShutdown;
  } else {
    r.ShowMainWindow = true;
  }
  return r;
}

TJobCompletionResult CompleteErase(const TMessageCatalogue& cat, const TEngineCompletion& c,
                                   const TAfterJobBoxes& boxes) {
  TJobCompletionResult r;
  TLines lines(cat, r);
  const TDoneTexts t = TextsOf(jkErase);
  r.Outcome = ClassifyOutcome(c);
  r.CloseProgressWindow = true;
  r.ShowMainWindow = true;
  if (r.Outcome == TJobOutcome::joDone) {
    r.Counters.EraseCount = 1;
    lines.Add(t.Done);
    r.Status = t.StatusDone;
  } else {
    AddUnsuccessfulLines(lines, r, t, c);
  }
  // An erase honours the check boxes whatever its outcome.
  r.Eject = boxes.Eject;
  if (boxes.Shutdown) r.Next = TNextStep::nsOfferShutdown;
  return r;
}

std::optional<TJobLogLine> VerifyFileLine(const TMessageCatalogue& cat, bool failed,
                                          const std::string& sourcePath, const std::string& discName) {
  if (!failed) return std::nullopt;
  const TMessageId m{11, 27};
  return TJobLogLine{
      m, cat.GetMessageTextParams(m, {{"<#filename>", sourcePath}, {"<#mediumfilename>", discName}})};
}

TJobCompletionResult CompleteVerify(const TMessageCatalogue& cat, const TEngineCompletion& c,
                                    const TAfterJobBoxes& boxes, int filesAdded, int foldersAdded,
                                    bool askDriveReport) {
  TJobCompletionResult r;
  TLines lines(cat, r);
  r.Outcome = ClassifyOutcome(c);
  const TPlaceholderList counts{{"<#files>", std::to_string(filesAdded)},
                                {"<#directories>", std::to_string(foldersAdded)}};
  switch (r.Outcome) {
    case TJobOutcome::joAborted:
      // No summary: the files were not all read.
      if (!c.AbortAnnounced) lines.Add({11, 85});
      break;
    case TJobOutcome::joFailed:
      r.Status = TMessageId{10, 10};
      lines.Add({11, 29}, counts);
      break;
    case TJobOutcome::joDone:
      r.Status = TMessageId{10, 9};
      lines.Add({11, 28}, counts);
      break;
  }
  r.CloseProgressWindow = true;
  r.ShowMainWindow = true;
  r.Eject = boxes.Eject;
  if (boxes.Shutdown) {
    r.Next = TNextStep::nsOfferShutdown;
  } else if (r.Outcome == TJobOutcome::joDone && askDriveReport) {
    r.Next = TNextStep::nsAskDriveReport;
  }
  return r;
}

TJobCompletionResult CompleteAudioWrite(const TMessageCatalogue& cat, const TEngineCompletion& engine,
                                        const TAfterJobBoxes& boxes) {
  // The audio engine has no failed flag: its error text is the outcome.
  TEngineCompletion c = engine;
  c.Failed = c.Failed || !IsBlank(c.ErrorText);
  TJobCompletionResult r;
  TLines lines(cat, r);
  const TDoneTexts t = TextsOf(jkAudio);
  r.Outcome = ClassifyOutcome(c);
  r.CloseProgressWindow = true;
  if (r.Outcome != TJobOutcome::joDone) {
    r.ShowMainWindow = true;
    AddUnsuccessfulLines(lines, r, t, c);
    return r;
  }
  r.Counters.AudioIncrement = 1;
  r.Counters.AudioBurnCount = 1;
  lines.Add(t.Done);
  r.Status = t.StatusDone;
  r.Eject = boxes.Eject;
  if (boxes.Shutdown) {
    r.Next = TNextStep::nsOfferShutdown;
  } else {
    r.ShowMainWindow = true;
  }
  return r;
}

std::vector<TJobLogLine> ErrorHelpLines(const TMessageCatalogue& cat, const std::string& errorText) {
  std::vector<TJobLogLine> lines;
  const TErrorHelp help = DescribeErrorText(errorText);
  if (help.SenseCode != 0 && !help.SenseText.empty() && errorText.find(help.SenseText) == std::string::npos) {
    const TMessageId m{11, 104};
    lines.push_back({m, cat.GetMessageTextParams(
                            m, {{"<#error>", help.SenseText + " (" + SenseCodePair(help.SenseCode) + ")"}})});
  }
  if (help.Advice != TAdvice::adNone) {
    const TMessageId m = AdviceMessage(static_cast<int>(help.Advice));
    lines.push_back({m, cat.GetMessageText(m)});
  }
  return lines;
}

TMessageId AdviceMessage(int advice) {
  // One catalogue text per kind of advice: the first kinds in the order of
  // TAdvice from 105, the later ones where the section had room.
  switch (static_cast<TAdvice>(advice)) {
    case TAdvice::adDriveGone:
      return {11, 176};
    case TAdvice::adNoTestWrite:
      return {11, 177};
    default:
      return {11, 104 + advice};
  }
}

void ApplyCounters(TStoredSettings& s, const TJobCounters& counters) {
  s.DataIncrement += counters.DataIncrement;
  s.AudioIncrement += counters.AudioIncrement;
  s.EraseCount += counters.EraseCount;
  s.AudioBurnCount += counters.AudioBurnCount;
}

}  // namespace norvane
