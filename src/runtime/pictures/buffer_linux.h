// Large buffers of the Linux decoders and images: from the heap, on the
// system's small pages. A buffer here is a few rows, or a picture file read
// whole, so its first touch is cheap; huge pages made that slower.
#pragma once

#include <memory>

#include "runtime/files/input_file.h"

namespace tapestrel {

// A picture file read whole (input_file.h), shared by the decoder that
// reads its rows as they are wanted.
using SharedFile = std::shared_ptr<const FileBytes>;

}  // namespace tapestrel
