#pragma once

#include "Storage/Date.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::StoredDate {

//! "yyyy-MM-dd HH:mm:ss.SSS" in UTC, the date rounded down to the millisecond. The form has a
//! fixed width, so comparing two stored dates as text orders them in time.
std::string format(Date date);

//! `format`, but rounded up to the next millisecond: the smallest stored text that is not
//! earlier than `date`, for "earlier than" conditions that must hold to the millisecond.
std::string formatRoundingUp(Date date);

//! Reads the stored form; none for any other text.
std::optional<Date> parse(std::string_view text);

} // namespace corvane::StoredDate
