#pragma once

#include "Base/Error.h"

#include <string>

namespace corvane {

//! An update by primary key found no row: the record was deleted or never saved.
class RecordNotFound : public Error {
public:
    RecordNotFound(std::string table, std::string key)
        : Error("No row with key " + key + " in table " + table + "."), table_(std::move(table)), key_(std::move(key))
    {
    }

    const std::string& table() const { return table_; }
    //! The primary key as text, e.g. "42" or "42, 1".
    const std::string& key() const { return key_; }

private:
    std::string table_;
    std::string key_;
};

} // namespace corvane
