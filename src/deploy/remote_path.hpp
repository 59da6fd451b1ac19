#pragma once
// Name and path rules of a copy: forward slashes are the only separator.
#include <string>
#include <string_view>

namespace vg::deploy {

// Last element of `path`: trailing slashes dropped, the text after the last
// remaining "/". "" gives ".", a path of slashes only gives "/". A backslash
// is an ordinary character.
std::string RemoteFileName(std::string_view path);

// Lexical clean-up: repeated slashes become one, "." elements go, ".." removes
// the element before it (at the root it is dropped, in a relative path with
// nothing before it it stays). The empty result is ".".
std::string CleanPath(std::string_view path);

// `dir` and `name` joined with "/" and cleaned; an empty `dir` gives the
// cleaned `name` alone.
std::string RemotePath(std::string_view dir, std::string_view name);

}  // namespace vg::deploy
