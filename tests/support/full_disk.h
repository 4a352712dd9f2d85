#pragma once
// While it lives, every save through write_file_atomically fails as on a full disk; the
// saves work again when it goes, also when a test ends early.
#include "core/atomic_file.h"

namespace mirovane::test {

struct FullDisk {
    FullDisk() {
        set_atomic_write_probe(
            [](const std::filesystem::path&) -> Result<void> { return err("No space left on device"); });
    }
    ~FullDisk() { set_atomic_write_probe({}); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
};

}  // namespace mirovane::test
