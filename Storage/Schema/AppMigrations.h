#pragma once

#include "Storage/Sqlite/DatabaseMigrator.h"

namespace corvane {

//! The application's schema as migrations "v1" to "v6". The schema is a file format:
//! databases written by earlier versions must open and migrate unchanged, so a migration
//! once shipped is never edited; changes come as new migrations.
class AppMigrations {
public:
    //! The migrator with "v1" to "v6" registered in order.
    static const DatabaseMigrator& migrator();
};

} // namespace corvane
