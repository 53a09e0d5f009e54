#include "git_ops/repository/regex_match_blocks.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <dlfcn.h>
#include <pcre2.h>

#include <atomic>
#include <cstdlib>
#include <utility>

namespace lurvik {

namespace {

using Create = pcre2_match_data_8* (*)(uint32_t, pcre2_general_context_8*);
using Free = void (*)(pcre2_match_data_8*);
using Match = int (*)(const pcre2_code_8*, PCRE2_SPTR8, PCRE2_SIZE, PCRE2_SIZE, uint32_t, pcre2_match_data_8*,
                      pcre2_match_context_8*);

template <class F>
F next_definition(const char* name) {
    auto* found = reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
    // Without PCRE2's own definition nothing can be matched: libgit2 links it, so it is there.
    if (found == nullptr) std::abort();
    return found;
}

// PCRE2's definitions, and where libgit2 is loaded (its calls are the only ones whose blocks
// are taken as left behind).
struct Library {
    Create create = next_definition<Create>("pcre2_match_data_create_8");
    Free free = next_definition<Free>("pcre2_match_data_free_8");
    Match match = next_definition<Match>("pcre2_match_8");
    void* libgit2 = [] {
        Dl_info info{};
        void* init = ::dlsym(RTLD_NEXT, "git_libgit2_init");
        return init != nullptr && ::dladdr(init, &info) != 0 ? info.dli_fbase : nullptr;
    }();
};

const Library& library() {
    static const Library loaded;
    return loaded;
}

std::atomic<std::size_t> reclaimed{0};

// The block of the thread's last failed match in libgit2 while it is not freed.
struct LeftBehind {
    pcre2_match_data_8* block = nullptr;
    void drop() {
        if (auto* b = std::exchange(block, nullptr)) {
            library().free(b);
            reclaimed.fetch_add(1, std::memory_order_relaxed);
        }
    }
    ~LeftBehind() { drop(); }
};
thread_local LeftBehind left_behind;

bool called_from_libgit2(void* return_address) {
    Dl_info info{};
    return library().libgit2 != nullptr && ::dladdr(return_address, &info) != 0 && info.dli_fbase == library().libgit2;
}

}  // namespace

void reclaim_regex_match_blocks() { (void)library(); }

std::size_t reclaimed_regex_match_blocks() { return reclaimed.load(std::memory_order_relaxed); }

}  // namespace lurvik

// libgit2 makes, uses and drops a block within one call, and makes none without matching: a
// block still held when its thread makes the next one was left behind.
extern "C" pcre2_match_data_8* pcre2_match_data_create_8(uint32_t pairs, pcre2_general_context_8* context) {
    lurvik::left_behind.drop();
    return lurvik::library().create(pairs, context);
}

extern "C" void pcre2_match_data_free_8(pcre2_match_data_8* block) {
    if (block != nullptr && block == lurvik::left_behind.block) lurvik::left_behind.block = nullptr;
    lurvik::library().free(block);
}

extern "C" int pcre2_match_8(const pcre2_code_8* code, PCRE2_SPTR8 subject, PCRE2_SIZE length, PCRE2_SIZE start,
                             uint32_t options, pcre2_match_data_8* block, pcre2_match_context_8* context) {
    const int rc = lurvik::library().match(code, subject, length, start, options, block, context);
    auto& held = lurvik::left_behind;
    if (block == held.block) held.block = nullptr;  // matched again: still in use
    if (rc < 0 && block != nullptr && lurvik::called_from_libgit2(__builtin_return_address(0))) {
        held.drop();
        held.block = block;
    }
    return rc;
}
