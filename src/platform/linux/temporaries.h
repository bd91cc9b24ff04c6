// The temporaries a file is replaced through where the file system cannot
// make them unnamed: "<name>.tmp-<pid>-<six letters>", so that what a
// writer that was ended left can be told from the file of one still
// writing. The bitmap and the desktops' settings files share the scheme.
#pragma once

#include <string>

namespace tapestrel {

// The start of this process's temporaries of `name`, the name cut so that
// the temporary's stays legal.
std::string TemporaryStem(const std::string& name);

// Six letters or digits, picked at random, that end a temporary's name.
std::string TemporarySuffix();

// Removes from `folder` the temporaries of `name` that writers now ended
// left: regular files of this user's, named as above.
void RemoveEndedTemporaries(int folder, const std::string& name);

}  // namespace tapestrel
