// A picture file read whole, as the Linux decoders that read its rows later
// hold it. Its buffer is from the heap (input_file.h), on the system's small
// pages: its page faults come as the file is read into it, where huge pages
// (and prefaulting them) were slower.
#pragma once

#include <memory>

#include "runtime/files/input_file.h"

namespace tapestrel {

// Shared by the decoder that reads its rows as they are wanted.
using SharedFile = std::shared_ptr<const FileBytes>;

}  // namespace tapestrel
