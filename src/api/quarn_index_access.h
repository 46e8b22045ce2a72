// The engine behind a facade, for the library's own tests: they give it hooks or take it
// away, which the public interface has no way to do.
#ifndef QUARNIX_API_QUARN_INDEX_ACCESS_H
#define QUARNIX_API_QUARN_INDEX_ACCESS_H

#include "engine/ft_index.h"
#include "quarnix.h"

struct QuarnIndexAccess {
    static FTIndex* engine(const QuarnIndex& index) { return index.m_ftIndex; }
    // The facade owns engine from now on; the engine it had is stopped and deleted.
    static void replaceEngine(QuarnIndex& index, FTIndex* engine) {
        FTIndex* old = index.m_ftIndex;
        index.m_ftIndex = engine;
        if (old != nullptr && old->isStarted()) old->unInit();
        delete old;
    }
};

#endif
