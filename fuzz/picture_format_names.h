// Preprocessed by the fuzz build: the formats' names, one a line, so that
// the fuzz targets come from the same rows as the enum.
#define TAPESTREL_PICTURE_FORMAT(id, name, ...) name
#include "runtime/pictures/formats/formats.def"
