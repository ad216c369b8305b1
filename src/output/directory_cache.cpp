// SPDX-License-Identifier: BSD-2-Clause
#include "output/directory_cache.hpp"

#include <algorithm>
#include <sys/resource.h>

namespace ombrix {

namespace {

void set_key(std::string& key, uint64_t parent, std::string_view name) {
    key.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
    key.append(name);
}

}  // namespace

size_t capacity_from_limit() {
    constexpr size_t most = 256;
    constexpr size_t least = 8;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
    const size_t half = limit.rlim_cur > 32 ? static_cast<size_t>(limit.rlim_cur - 32) / 2 : 0;
    return std::clamp(half, least, most);
}

open_directory* find_directory(directory_cache& cache, uint64_t parent, std::string_view name) {
    set_key(cache.scratch, parent, name);
    const auto found = cache.index.find(std::string_view(cache.scratch));
    if (found == cache.index.end()) return nullptr;
    open_directory& entry = cache.recent[found->second];
    entry.used = ++cache.clock;
    return &entry;
}

open_directory& keep_directory(directory_cache& cache, uint64_t parent, std::string_view name, open_directory entry) {
    set_key(entry.key, parent, name);
    entry.number = ++cache.numbers;
    entry.used = ++cache.clock;
    size_t slot = cache.recent.size();
    if (slot < cache.capacity) {
        cache.recent.push_back(std::move(entry));
    } else {
        slot = 0;
        for (size_t i = 1; i < cache.recent.size(); ++i) {
            if (cache.recent[i].used < cache.recent[slot].used) slot = i;
        }
        cache.index.erase(cache.recent[slot].key);
        cache.recent[slot] = std::move(entry);
    }
    cache.index.emplace(cache.recent[slot].key, slot);
    return cache.recent[slot];
}

void release_spare_directories(directory_cache& cache, int keep) {
    const size_t before = cache.recent.size();
    std::vector<open_directory> kept;
    for (open_directory& entry : cache.recent) {
        if (entry.opened.fd == keep) kept.push_back(std::move(entry));
    }
    cache.recent = std::move(kept);
    cache.index.clear();
    for (size_t slot = 0; slot < cache.recent.size(); ++slot) cache.index.emplace(cache.recent[slot].key, slot);
    cache.capacity = std::max<size_t>(1, std::min(cache.capacity, before / 2));
}

}  // namespace ombrix
