// Linked into the test build of the library in place of the host's keys, so
// that the end-to-end tests publish into and read from an area of their own.
// CVP_TEST_MARKER_KEY is fixed by the build (from its directory), never read
// at run time.

#include "foundation/MarkerArea.h"

MarkerPlaces hostMarkerPlaces() {
  MarkerPlaces places = {};
  places.count = 1;
  places.places[0] = MarkerPlace{CVP_TEST_MARKER_KEY, CVP_TEST_MARKER_KEY + 1, nullptr, nullptr};
  return places;
}
