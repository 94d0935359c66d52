// Lint events: host behaviour a real drive tolerates but that points at a
// mistake in the host. Recorded for tests; the drive still answers as real
// drives do.
#pragma once

#include <string>

namespace norvane::virt {

enum class TLintKind {
  CloseWithoutSyncCache,
  TestWriteUnsupported,
  WriteParametersOnPlusMedia,
  SpeedNotFromPerformance,
  UnderrunLinked,
  UnderrunDamaged,
};

// The event's name in logs: "close-without-sync-cache", "underrun-linked", ...
const char* LintName(TLintKind kind);

struct TLintEvent {
  TLintKind Kind;
  std::string Text;
};

}  // namespace norvane::virt
