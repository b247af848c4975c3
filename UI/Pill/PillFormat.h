#pragma once

#include <QString>

namespace corvane::PillFormat {

//! The running time of a recording as minutes and two-digit seconds ("0:00", "1:05",
//! "62:05"); negative and non-finite times show "0:00".
QString elapsed(double seconds);

} // namespace corvane::PillFormat
