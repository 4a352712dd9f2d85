#pragma once
// Managed state by type for desktop implementations: the first registration of a type
// wins and lives as long as the registry. Any thread.
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace mirovane {

class StateRegistry {
public:
    bool add(std::type_index type, std::shared_ptr<void> value) {
        std::lock_guard lock(mutex_);
        return values_.try_emplace(type, std::move(value)).second;
    }
    std::shared_ptr<void> get(std::type_index type) const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(type);
        return it == values_.end() ? nullptr : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace mirovane
