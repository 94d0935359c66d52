// Volume label templates: "<#increment>", "<#files>", "<#directories>" and
// the date and time tokens ("<#yyyy>", "<#mm>", "<#dd>" ...) expanded.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace norvane {

struct TTemplateValues {
  int32_t Increment = 1;
  int32_t Files = 0;
  int32_t Folders = 0;
  std::tm Now{};  // local time
  // Day and month names of the user's locale (Sunday first, January first).
  std::array<std::string, 7> ShortDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  std::array<std::string, 12> ShortMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonths{"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
};

std::string ExpandVolumeTemplate(std::string_view text, const TTemplateValues& values);

}  // namespace norvane
