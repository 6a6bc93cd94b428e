// SPDX-License-Identifier: Apache-2.0
// An on-disk cache of built kd-trees. The tree buffer holds no pointer, so
// its bytes can be stored and loaded as they are. An entry is keyed by the
// mesh content (vertices and triangle corners), the build parameters, the
// library version and the entry format; it is written atomically (a
// temporary file renamed into place) and checked entirely before use: a
// corrupt, truncated or foreign entry is ignored and rebuilt.
#pragma once

#include <cstdint>
#include <string>

#include "lumr.h"

namespace lumrapp {

// The cache directory: $XDG_CACHE_HOME/lumr when that variable holds an
// absolute path, else $HOME/.cache/lumr; empty when neither is set.
std::string DefaultTreeCacheDir();

enum class TreeSource { kBuilt, kCache };

struct TreeResult {
    Status status = StatusOk;
    KDTreeNode* tree = nullptr;  // release with lumrKDTreeFree
    int32_t size = 0;
    TreeSource source = TreeSource::kBuilt;
    std::string warning;  // why the cache could not be written, if so
};

// The kd-tree of the mesh: from the cache in cacheDir when it holds a valid
// entry, else built by the library and stored there. An empty cacheDir
// turns the cache off.
TreeResult ObtainTree(const Point3D* vertex, int32_t vertexCount, const int32_t* triangleVertex,
                      int32_t triangleCount, const KDTreeBuildParams& params,
                      const std::string& cacheDir);

// The path of the entry for the mesh and parameters in cacheDir (for tests
// and diagnostics).
std::string TreeCachePath(const Point3D* vertex, int32_t vertexCount, const int32_t* triangleVertex,
                          int32_t triangleCount, const KDTreeBuildParams& params,
                          const std::string& cacheDir);

}  // namespace lumrapp
