#include "io/nonfinitenormals.h"

#include <cstdio>

#include "io/quotedtext.h"

namespace Pallix::Bake {

void ReportNonFiniteNormals(std::string_view file, size_t rebuilt) {
    if (rebuilt == 0) return;
    const bool one = rebuilt == 1;
    std::fprintf(stderr, "Warning: %zu %s in %s %s: built from the faces instead\n", rebuilt, one ? "normal" : "normals",
                 QuotedText(file).c_str(), one ? "is not a finite number" : "are not finite numbers");
}

}  // namespace Pallix::Bake
