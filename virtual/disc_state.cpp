/*
 * Derives what a drive reports about a disc from its stored session and track lists: status,
 * session and track counts, where the next track starts and how far the disc reads. A sequential
 * disc keeps an invisible track after its last track. CommitInvisible turns it into a real track
 * and opens a session when the last one is complete. CloseSession fixes the session's lead-out and
 * gap. Both then call ResetInvisible, which places a fresh invisible track at NextTrackStart.
 * ToJson and FromJson round-trip the whole state, and MakeBlankDisc builds the starting state for
 * a template.
 */
#include "virtual/disc_state.h"

namespace norvane::virt {

const TProfileInfo& TDiscState::Info() const {
  // Fallback for a profile FindProfile does not know: its access is ROM, so IsRom holds and Status
  // reports Complete.
  static const TProfileInfo unknown{0, "unknown", TMediumFamily::CD, TAccess::ROM, false, false};
  const TProfileInfo* p = FindProfile(Profile);
  return p ? *p : unknown;
}

bool TDiscState::OpenSessionHasTracks() const {
  // An incomplete or empty last session counts at once; otherwise only blocks already written into
  // the invisible track count.
  if (!Sessions.empty() && Sessions.back().State != TSessionState::Complete) return true;
  return Invisible.Recorded > 0;
}

TDiscStatus TDiscState::Status() const {
  // The order matters: ROM first, then random-access rules, then the sequential rules below.
  if (IsRom()) return TDiscStatus::Complete;
  if (IsRandom()) {
    // DVD-RAM answers Others before the format check, so it never reports Blank; BD-RE reports
    // Blank until formatted and Others after.
    if (Profile == profile::kDvdRam) return TDiscStatus::Others;
    if (!Formatted) return TDiscStatus::Blank;
    if (Profile == profile::kBdRe) return TDiscStatus::Others;
    // A restricted-overwrite DVD-RW still in its intermediate state reports Appendable, not
    // Complete.
    if (Profile == profile::kDvdRwRestricted && IntermediateState) return TDiscStatus::Appendable;
    return TDiscStatus::Complete;
  }
  if (Finalized) return TDiscStatus::Complete;
  // No committed track and nothing written in the invisible track means the disc is still blank.
  if (Tracks.empty() && Invisible.Recorded == 0) {
    // A BD-R formatted with spares but not yet written is appendable.
    return (Profile == profile::kBdRSrm && Formatted) ? TDiscStatus::Appendable : TDiscStatus::Blank;
  }
  return TDiscStatus::Appendable;
}

TSessionState TDiscState::LastSessionState() const {
  // Random-access and ROM media report a single session: Empty while blank, otherwise Complete.
  if (!IsSequential()) return Status() == TDiscStatus::Blank ? TSessionState::Empty : TSessionState::Complete;
  if (Finalized) return TSessionState::Complete;
  return OpenSessionHasTracks() ? TSessionState::Incomplete : TSessionState::Empty;
}

uint32_t TDiscState::CompleteSessionCount() const {
  uint32_t n = 0;
  for (const auto& s : Sessions)
    if (s.State == TSessionState::Complete) ++n;
  return n;
}

uint32_t TDiscState::SessionCount() const {
  if (!IsSequential()) return 1;
  if (Finalized) return static_cast<uint32_t>(Sessions.size());
  // The open session is counted even when it is empty; e.g. two complete sessions on an
  // unfinalized disc give 3.
  return CompleteSessionCount() + 1;
}

uint32_t TDiscState::FirstTrackOfLastSession() const {
  if (!IsSequential()) return 1;
  // A finalized disc has no invisible track, so a session's stored FirstTrack is used; 1 when no
  // session exists.
  if (Finalized) return Sessions.empty() ? 1 : Sessions.back().FirstTrack;
  if (!Sessions.empty() && Sessions.back().State != TSessionState::Complete)
    return Sessions.back().FirstTrack;
  // When the last session is complete, the next session begins with the invisible track.
  return Invisible.Number;
}

uint32_t TDiscState::LastTrackOfLastSession() const {
  if (!IsSequential()) return 1;
  if (Finalized) return Tracks.empty() ? 1 : Tracks.back().Number;
  // On an unfinalized disc the invisible track is the last track of the open session.
  return Invisible.Number;
}

uint32_t TDiscState::OpenSessionNumber() const {
  // An open last session keeps its number; otherwise the next number is one past the list, e.g.
  // two complete sessions give 3.
  if (!Sessions.empty() && Sessions.back().State != TSessionState::Complete) return Sessions.back().Number;
  return static_cast<uint32_t>(Sessions.size()) + 1;
}

int32_t TDiscState::LastLeadOutStart() const {
  // Searches from the newest session back to the newest complete one; 0 when none is complete,
  // which ReadableEnd reports as an empty readable area.
  for (auto it = Sessions.rbegin(); it != Sessions.rend(); ++it)
    if (it->State == TSessionState::Complete) return it->LeadOutStart;
  return 0;
}

int32_t TDiscState::NextTrackStart() const {
  // A blank disc starts its first track at 0; ResetInvisible relies on this for a new sequential
  // disc.
  if (Tracks.empty()) return 0;
  const bool sessionClosed = !Sessions.empty() && Sessions.back().State == TSessionState::Complete;
  int32_t start;
  if (sessionClosed) {
    const int32_t leadOut = Sessions.back().LeadOutStart;
    const bool first = Sessions.size() == 1;
    switch (Profile) {
      case profile::kCdR:
      case profile::kCdRw:
        // Lead-out, next lead-in and the first pregap: 6750+4500+150 after the
        // first session, 2250+4500+150 after later ones.
        start = leadOut + (first ? 11400 : 6900);
        break;
      case profile::kDvdR:
      case profile::kDvdRwSequential:
        // A GapAfter stored by CloseSession wins over the current defaults, so changing the border
        // settings later does not move tracks after sessions already closed.
        start = leadOut + static_cast<int32_t>(Sessions.back().GapAfter ? Sessions.back().GapAfter
                                               : first                  ? DvdRFirstBorder
                                                                        : DvdRBorder);
        break;
      case profile::kDvdPlusR:
      case profile::kDvdPlusRDl:
        start = leadOut +
                static_cast<int32_t>(Sessions.back().GapAfter ? Sessions.back().GapAfter : DvdPlusClosureGap);
        break;
      default:
        // BD and every other sequential profile use BdSessionGap after the lead-out.
        start = leadOut + static_cast<int32_t>(BdSessionGap);
        break;
    }
  } else {
    // While the session is open, the next track follows the last committed track directly.
    start = Tracks.back().End();
    // A CD track begins after a 150-block pregap holding the link and run-in blocks.
    if (Family() == TMediumFamily::CD) start += 150;
  }
  // Rounds up to a multiple of 32 blocks on BD and 16 on DVD; e.g. 1000 on DVD gives
  // (1000+15)/16*16 = 1008, while CD keeps any address.
  const int32_t align = Family() == TMediumFamily::BD ? 32 : (Family() == TMediumFamily::DVD ? 16 : 1);
  return (start + align - 1) / align * align;
}

void TDiscState::ResetInvisible() {
  // Clears every field first, so nothing from the previous invisible track (recorded blocks,
  // reserve, mode) carries over.
  Invisible = TTrack{};
  Invisible.Number = static_cast<uint32_t>(Tracks.size()) + 1;
  Invisible.Session = OpenSessionNumber();
  Invisible.Start = NextTrackStart();
  // Fh marks the track as blank, as the header notes.
  Invisible.DataMode = 0x0F;
  // Computed in 64 bits so that a start past Capacity gives a negative remainder, and then a size
  // of 0, instead of wrapping.
  const int64_t free = static_cast<int64_t>(Capacity) - Invisible.Start;
  Invisible.Size = free > 0 ? static_cast<uint32_t>(free) : 0;
}

TTrack& TDiscState::CommitInvisible() {
  // Taken before any push_back: on a new session this is Sessions.size() + 1, the number the new
  // session receives.
  const uint32_t session = OpenSessionNumber();
  // The first track on the disc, or the first after a complete session, opens a new incomplete
  // session starting at this track.
  if (Sessions.empty() || Sessions.back().State == TSessionState::Complete) {
    TSession s;
    s.Number = session;
    s.State = TSessionState::Incomplete;
    s.FirstTrack = Invisible.Number;
    s.LastTrack = Invisible.Number;
    Sessions.push_back(s);
  }
  TTrack t = Invisible;
  t.Session = session;
  // An unreserved track shrinks to the blocks actually written; a reserved track keeps its fixed
  // size.
  if (!t.Reserved) t.Size = t.Recorded;  // a TAO run-out is counted in Recorded
  Tracks.push_back(t);
  Sessions.back().LastTrack = t.Number;
  // Must follow the push_back so the new invisible track is numbered Tracks.size() + 1 and starts
  // after the committed track.
  ResetInvisible();
  // The reference points into Tracks and stays valid only until Tracks grows again.
  return Tracks.back();
}

void TDiscState::CloseSession() {
  // Does nothing when there is no open session with committed tracks.
  if (Sessions.empty() || Sessions.back().State == TSessionState::Complete) return;
  Sessions.back().State = TSessionState::Complete;
  // The lead-out starts at the end of the last track, or at 0 when no track exists.
  Sessions.back().LeadOutStart = Tracks.empty() ? 0 : Tracks.back().End();
  // The gap is written now: a disc later closed by another drive keeps this one.
  const bool first = Sessions.size() == 1;
  // Only DVD-R/RW sequential and DVD+R profiles store a gap; the others keep GapAfter at 0 and
  // NextTrackStart uses its fixed rules for them.
  if (Profile == profile::kDvdR || Profile == profile::kDvdRwSequential)
    Sessions.back().GapAfter = first ? DvdRFirstBorder : DvdRBorder;
  else if (Profile == profile::kDvdPlusR || Profile == profile::kDvdPlusRDl)
    Sessions.back().GapAfter = DvdPlusClosureGap;
  // Moves the invisible track past the new lead-out and gap into the next session.
  ResetInvisible();
}

uint32_t TDiscState::ReadableEnd() const {
  if (IsRom()) return Capacity;
  // Random-access media read up to the formatted capacity, or nothing while unformatted.
  if (IsRandom()) return Formatted ? FormattedCapacity : 0;
  // A sequential disc reads only up to the lead-out of its newest complete session.
  const int32_t end = LastLeadOutStart();
  return end > 0 ? static_cast<uint32_t>(end) : 0;
}

const TTrack* TDiscState::TrackByNumber(uint32_t number) const {
  // Returns the first match; the pointer is valid until Tracks changes.
  for (const auto& t : Tracks)
    if (t.Number == number) return &t;
  return nullptr;
}

TTrack* TDiscState::TrackByNumber(uint32_t number) {
  for (auto& t : Tracks)
    if (t.Number == number) return &t;
  return nullptr;
}

const TTrack* TDiscState::TrackAt(int32_t lba) const {
  // End is exclusive, so the LBA at a track's End belongs to the next track or to none.
  for (const auto& t : Tracks)
    if (lba >= t.Start && lba < t.End()) return &t;
  // The invisible track is only searched while HasInvisibleTrack holds, i.e. on an unfinalized
  // sequential disc.
  if (HasInvisibleTrack() && lba >= Invisible.Start &&
      lba < Invisible.Start + static_cast<int32_t>(Invisible.Size))
    return &Invisible;
  return nullptr;
}

namespace {

// Writes every track field; isrc is left out when empty, and TrackFromJson reads a missing isrc
// back as an empty string.
TJson TrackToJson(const TTrack& t) {
  TJson j;
  j.Set("number", t.Number);
  j.Set("session", t.Session);
  j.Set("start", t.Start);
  j.Set("size", t.Size);
  j.Set("recorded", t.Recorded);
  j.Set("run_out", t.RunOut);
  j.Set("pregap", t.Pregap);
  j.Set("reserved", t.Reserved);
  j.Set("damaged", t.Damaged);
  j.Set("audio", t.Audio);
  j.Set("data_mode", static_cast<int>(t.DataMode));
  j.Set("packet_size", t.PacketSize);
  j.Set("bin_first_lba", t.BinFirstLba);
  j.Set("has_bin", t.HasBin);
  if (!t.Isrc.empty()) j.Set("isrc", t.Isrc);
  return j;
}

// Missing keys fall back to TTrack's member defaults: 1 for number, session and data mode, zero or
// false for the rest.
TTrack TrackFromJson(const TJson& j) {
  TTrack t;
  t.Number = static_cast<uint32_t>(j["number"].Int(1));
  t.Session = static_cast<uint32_t>(j["session"].Int(1));
  t.Start = static_cast<int32_t>(j["start"].Int());
  t.Size = static_cast<uint32_t>(j["size"].Int());
  t.Recorded = static_cast<uint32_t>(j["recorded"].Int());
  t.RunOut = static_cast<uint32_t>(j["run_out"].Int());
  t.Pregap = static_cast<uint32_t>(j["pregap"].Int());
  t.Reserved = j["reserved"].Bool();
  t.Damaged = j["damaged"].Bool();
  t.Audio = j["audio"].Bool();
  t.DataMode = static_cast<uint8_t>(j["data_mode"].Int(1));
  t.PacketSize = static_cast<uint32_t>(j["packet_size"].Int());
  t.BinFirstLba = static_cast<int32_t>(j["bin_first_lba"].Int());
  t.HasBin = j["has_bin"].Bool();
  t.Isrc = j["isrc"].Str();
  return t;
}

const char* SessionStateName(TSessionState s) {
  switch (s) {
    case TSessionState::Empty:
      return "empty";
    case TSessionState::Incomplete:
      return "incomplete";
    case TSessionState::Complete:
      return "complete";
  }
  // Reached only for a value outside the enum.
  return "empty";
}

}  // namespace

// The schema number written here is the one FromJson requires.
TJson TDiscState::ToJson() const {
  TJson j;
  j.Set("schema", 1);
  TJson t;
  t.Set("name", Template.Name);
  t.Set("profile", static_cast<int>(Template.Profile));
  t.Set("capacity", Template.Capacity);
  TJson speeds{TJson::TArray{}};
  for (auto s : Template.WriteSpeeds) speeds.Push(s);
  t.Set("write_speeds", speeds);
  t.Set("high_speed", Template.HighSpeedCdRw);
  t.Set("media_id", Template.MediaId);
  j.Set("template", t);
  j.Set("profile", static_cast<int>(Profile));
  j.Set("capacity", Capacity);
  j.Set("finalized", Finalized);
  TJson sessions{TJson::TArray{}};
  for (const auto& s : Sessions) {
    TJson o;
    o.Set("number", s.Number);
    o.Set("state", SessionStateName(s.State));
    o.Set("first_track", s.FirstTrack);
    o.Set("last_track", s.LastTrack);
    o.Set("lead_out_start", s.LeadOutStart);
    o.Set("gap_after", s.GapAfter);
    sessions.Push(o);
  }
  j.Set("sessions", sessions);
  TJson tracks{TJson::TArray{}};
  for (const auto& tr : Tracks) tracks.Push(TrackToJson(tr));
  j.Set("tracks", tracks);
  j.Set("invisible", TrackToJson(Invisible));
  j.Set("formatted", Formatted);
  j.Set("formatted_capacity", FormattedCapacity);
  j.Set("background_format", static_cast<int>(BgFormat));
  j.Set("minimally_blanked", MinimallyBlanked);
  j.Set("intermediate_state", IntermediateState);
  j.Set("highest_written", HighestWritten);
  j.Set("pca_uses", PcaUses);
  j.Set("pca_limit", PcaLimit);
  j.Set("mcn", Mcn);
  if (!CdText.empty()) {
    // CD-Text is stored as lowercase hex, two digits per byte, e.g. byte 0x8F becomes "8f"; the
    // key is left out when there is no CD-Text.
    static const char* kDigits = "0123456789abcdef";
    std::string hex;
    for (const uint8_t b : CdText) {
      hex += kDigits[b >> 4];
      hex += kDigits[b & 15];
    }
    j.Set("cd_text", hex);
  }
  j.Set("dvd_r_first_border", DvdRFirstBorder);
  j.Set("dvd_r_border", DvdRBorder);
  j.Set("dvd_plus_closure_gap", DvdPlusClosureGap);
  j.Set("bd_session_gap", BdSessionGap);
  return j;
}

// Fills a local state and assigns out only on success, so out is left as it was on every error.
bool TDiscState::FromJson(const TJson& j, TDiscState& out, std::string& error) {
  if (!j.IsObject() || j["schema"].Int() != 1) {
    error = "not a disc state of schema 1";
    return false;
  }
  TDiscState d;
  const TJson& t = j["template"];
  d.Template.Name = t["name"].Str();
  d.Template.Profile = static_cast<uint16_t>(t["profile"].Int());
  d.Template.Capacity = static_cast<uint32_t>(t["capacity"].Int());
  for (const auto& s : t["write_speeds"].Array())
    d.Template.WriteSpeeds.push_back(static_cast<uint32_t>(s.Int()));
  d.Template.HighSpeedCdRw = t["high_speed"].Bool();
  d.Template.MediaId = t["media_id"].Str();
  d.Profile = static_cast<uint16_t>(j["profile"].Int());
  // An unknown profile is refused here rather than left for Info to treat as a ROM disc.
  if (!FindProfile(d.Profile)) {
    error = "unknown profile " + std::to_string(d.Profile);
    return false;
  }
  d.Capacity = static_cast<uint32_t>(j["capacity"].Int());
  d.Finalized = j["finalized"].Bool();
  for (const auto& s : j["sessions"].Array()) {
    TSession x;
    x.Number = static_cast<uint32_t>(s["number"].Int(1));
    const std::string st = s["state"].Str();
    // Any state string other than "complete" or "empty" is read as Incomplete.
    x.State = st == "complete" ? TSessionState::Complete
                               : (st == "empty" ? TSessionState::Empty : TSessionState::Incomplete);
    x.FirstTrack = static_cast<uint32_t>(s["first_track"].Int(1));
    x.LastTrack = static_cast<uint32_t>(s["last_track"].Int(1));
    x.LeadOutStart = static_cast<int32_t>(s["lead_out_start"].Int());
    x.GapAfter = static_cast<uint32_t>(s["gap_after"].Int());
    d.Sessions.push_back(x);
  }
  for (const auto& tr : j["tracks"].Array()) d.Tracks.push_back(TrackFromJson(tr));
  d.Invisible = TrackFromJson(j["invisible"]);
  d.Formatted = j["formatted"].Bool();
  d.FormattedCapacity = static_cast<uint32_t>(j["formatted_capacity"].Int());
  // Masked to 0..3 so that any stored integer maps to a defined enum value.
  d.BgFormat = static_cast<TBackgroundFormat>(j["background_format"].Int() & 3);
  d.MinimallyBlanked = j["minimally_blanked"].Bool();
  d.IntermediateState = j["intermediate_state"].Bool();
  d.HighestWritten = static_cast<uint32_t>(j["highest_written"].Int());
  d.PcaUses = static_cast<uint32_t>(j["pca_uses"].Int());
  d.PcaLimit = static_cast<uint32_t>(j["pca_limit"].Int(99));
  d.Mcn = j["mcn"].Str();
  const std::string hex = j["cd_text"].Str();
  // Reads two hex digits per byte; an odd trailing digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    // Setting bit 0x20 lowercases letters, so 'F' and 'f' both give 15.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    d.CdText.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  // These defaults match TDiscState's member initializers.
  d.DvdRFirstBorder = static_cast<uint32_t>(j["dvd_r_first_border"].Int(65536));
  d.DvdRBorder = static_cast<uint32_t>(j["dvd_r_border"].Int(30720));
  d.DvdPlusClosureGap = static_cast<uint32_t>(j["dvd_plus_closure_gap"].Int(2048));
  d.BdSessionGap = static_cast<uint32_t>(j["bd_session_gap"].Int(0));
  out = std::move(d);
  return true;
}

TDiscState MakeBlankDisc(const TMediumTemplate& t) {
  TDiscState d;
  d.Template = t;
  d.Profile = t.Profile;
  d.Capacity = t.Capacity;
  switch (t.Profile) {
    case profile::kDvdRam:
      // DVD-RAM is sold formatted.
      d.Formatted = true;
      d.FormattedCapacity = t.Capacity;
      break;
    case profile::kBdRe:
      // Only a BD-RE template flagged as formatted at start gets the fixed formatted capacity.
      if (t.BdReFormattedAtStart) {
        d.Formatted = true;
        d.FormattedCapacity = 11826176;
      }
      break;
    default:
      break;
  }
  // A ROM disc starts finalized, so it never has an invisible track.
  if (d.IsRom()) d.Finalized = true;
  // With no tracks yet, the invisible track starts at 0 and spans the whole Capacity.
  if (d.IsSequential()) d.ResetInvisible();
  return d;
}

}  // namespace norvane::virt
