// Helpers shared by the engine's unit tests.
#ifndef QUARNIX_TESTS_ENGINE_ENGINE_TEST_UTIL_H
#define QUARNIX_TESTS_ENGINE_ENGINE_TEST_UTIL_H

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "engine/ft_index.h"
#include "support/test_support.h"

namespace enginetest {

// A record of the engine tests' "rec" schema: its id, the kind "rec" and its data.
inline FTDocument recordDocument(const std::string& id, const std::string& data) {
    FTDocument document;
    document.fields["id"] = FTField("id", id);
    document.fields["kind"] = FTField("kind", "rec");
    document.fields["data"] = FTField("data", data);
    return document;
}

// Options that give a new engine these worker hooks (and no other seam).
inline EngineOptions withWorkerHooks(const FTIndex::WorkerHooks& hooks) {
    EngineOptions options;
    options.hooks = std::make_shared<EngineTestHooks>();
    options.hooks->setWorkerHooks(hooks);
    return options;
}

// Every mail record of an account (each carries kind=rec), sorted, or "<error N>".
inline std::vector<std::string> allMail(FTIndex& index, const std::string& accountId) {
    FTQuery query;
    query.root.field = FTField("kind", "rec");
    FTHits hits;
    const int ret = index.search(testsupport::u16(accountId), "mail", query, hits);
    if (ret != 0) return {"<error " + std::to_string(ret) + ">"};
    std::sort(hits.hits.begin(), hits.hits.end());
    return hits.hits;
}

}  // namespace enginetest

#endif
