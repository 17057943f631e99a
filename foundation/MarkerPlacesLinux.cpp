// The System V keys of the host's marker area and of its lock word: fixed,
// because every agent and front end on the host must meet in the same area.
//
// The definition is weak so that a test build of the library can link a
// strong one with keys of its own and leave the host's area alone. It sits
// in a file of its own so that no caller is compiled with its body inlined.

#include "foundation/MarkerArea.h"
#include "foundation/Replaceable.h"

CVP_REPLACEABLE MarkerPlaces hostMarkerPlaces() {
  MarkerPlaces places = {};
  places.count = 1;
  places.places[0] = MarkerPlace{0x42341490, 0x42341491, nullptr, nullptr};
  return places;
}
