// Where the basis library file named in the `control` group lies.
#pragma once

#include <string>

namespace talvero {

// The library folders of the installation, tried in this order when the
// environment variable "basis" is not set: the data folder of the install
// prefix, then data/basis of the source tree.
const char* const* inp_installed_basis_folders();

// Path of the library file `name`:
// - empty, or beginning with '.' or '/', as given; '~' stands for $HOME;
// - otherwise in the folder named by the environment variable "basis"; when
//   it is not set, the name as given if such a file exists, else in the first
//   installed library folder that exists.
// In a library folder a name that matches no file exactly matches a file
// whose name differs only in letter case. Master only: when the folder holds
// no such file, prints the names of the files it holds and returns "" with
// *found = false.
std::string inp_basis_library_path(const char* name, bool* found);

// Master: 1 when the library file can be read: a regular file of at most
// RUN_TEXT_FILE_MAX_BYTES (a device, pipe or folder would be read without an
// end, or not at all). Else prints why and returns 0. A file that does not
// exist is left to the readers, which name it.
int inp_library_file_usable(const std::string& path);

} // namespace talvero
