#pragma once

#include "Base/Error.h"

namespace corvane {

//! A stored row does not make a record: a required column is NULL or missing, a date is not
//! in the stored form, or an enumeration holds an unknown text.
class RowDecodingError : public Error {
public:
    using Error::Error;
};

} // namespace corvane
