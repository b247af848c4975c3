/*
 * Drops fractions of a second, so 65.9 gives "1:05", and caps huge values first, since an
 * out-of-range cast to long long is undefined.
 */
#include "UI/Pill/PillFormat.h"

#include <cmath>

namespace corvane::PillFormat {

QString elapsed(double seconds)
{
    long long s = 0;
    if (std::isfinite(seconds) && seconds > 0) {
        s = seconds >= 9.0e15 ? 9000000000000000LL : static_cast<long long>(std::trunc(seconds));
    }
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace corvane::PillFormat
