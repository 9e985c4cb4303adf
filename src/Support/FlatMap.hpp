#pragma once
// The open-addressed map of Boost (boost::unordered_flat_map), for running counts looked up for
// every row. Included through here because GCC 12 takes the members that the map's move
// constructor copies for maybe uninitialized wherever a map inside a variant is moved (a false
// alarm of that compiler, raised in the map's own header), which warnings as errors would refuse.
// Clang reads GCC's pragmas too but has no such warning, and would warn of the unknown name.
// Threads: a map is an ordinary container: any number of readers at once, or one writer alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/unordered/unordered_flat_map.hpp>
#pragma GCC diagnostic pop
#else
#include <boost/unordered/unordered_flat_map.hpp>
#endif
