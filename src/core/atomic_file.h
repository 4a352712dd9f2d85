#pragma once
// Replaces a file whole: the bytes go to a new temporary file beside it ("<name>.tmp-XXXXXX",
// created with mode 0600, so a secret in it is never readable by others), are flushed,
// and the temporary is renamed over the old file. A crash or a failure leaves the old file
// intact, and two helpers saving at once never write into each other's temporary file.
// A crash does leave the temporary behind: remove_interrupted_writes clears those at start.
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <sys/types.h>

#include "core/result.h"

namespace mirovane {

// The error is the system's text for the step that failed (e.g. "No space left on device").
// `temporary_prefix` names the temporary instead ("<prefix>XXXXXX" beside the file).
Result<void> write_file_atomically(const std::filesystem::path& path, std::span<const unsigned char> bytes,
                                   mode_t mode, std::string_view temporary_prefix = {});

// Removes the temporaries that interrupted writes of `path` left beside it: regular files
// named exactly like write_file_atomically's ("<name>.tmp-" and six letters or digits), and
// those of earlier versions ("<name>." and six random letters or digits, at least one of
// them a digit or a capital, so that a user's "<name>.backup" is kept). Returns how many
// were removed. Other files are never touched.
std::size_t remove_interrupted_writes(const std::filesystem::path& path);

// Test seam: called with the temporary's path once its bytes are flushed, before it is
// given its final mode and replaces the file; an error fails the write as the disk would.
// Empty: no probe.
using AtomicWriteProbe = std::function<Result<void>(const std::filesystem::path& temporary)>;
void set_atomic_write_probe(AtomicWriteProbe probe);

}  // namespace mirovane
