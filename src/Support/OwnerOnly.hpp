#pragma once
// Creating directories and files that only their owner may open (0700 and 0600), whatever the
// process's umask and whatever the mode of the directory they are made in: for what holds the
// user's SQL text and query results.
// Threads: no lock; concurrent creators of one directory both succeed.
#include <filesystem>

#include "Support/WholeFile.hpp"

namespace lumra::support {

// Creates dir and each missing directory above it, every one it creates owner-only (0700);
// directories that exist already are left as they are. Throws FileError ("create directory")
// naming the first one that could not be made, or one that is in the way but no directory.
void createOwnerOnlyDirectories(const std::filesystem::path& dir);

// Creates path as a new empty file, owner-only (0600). Throws FileError ("create") when anything
// is there already (a symbolic link is not followed) or the file cannot be made.
void createOwnerOnlyFile(const std::filesystem::path& path);

// Gives the open file the owner-only mode (0600) unless it has it already, as a file created
// with that mode has unless the umask narrowed it. False (errno set) when the mode cannot be set.
bool makeOwnerOnly(int fd) noexcept;

}  // namespace lumra::support
