#pragma once

#include "Engine/Generation/CleanupProvider.h"

#include <exception>
#include <string>

//! The short texts the user sees when notes or a chat answer could not be written.
namespace corvane::NotesFailure {

//! The text stored as the notes' failure for `error` under `provider`.
std::string notesMessage(std::exception_ptr error, CleanupProvider provider);
//! The text shown for a failed chat answer.
std::string chatMessage(std::exception_ptr error, CleanupProvider provider);

//! The name of the error's type without namespaces ("CleanupError"), for log lines: never
//! its description, which may carry details the log should not keep.
std::string typeName(std::exception_ptr error);

} // namespace corvane::NotesFailure
