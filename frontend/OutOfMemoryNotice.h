#ifndef CVP_FRONTEND_OUTOFMEMORYNOTICE_H
#define CVP_FRONTEND_OUTOFMEMORYNOTICE_H

// What the user is told, beyond the Java exception the front end gets, when
// a database native runs out of memory. Windows shows a message box
// (platform/windows/frontend/), which holds the calling thread until it is
// closed; other systems show nothing.

// Called after the exception is raised; returns once the user has seen it.
void showOutOfMemoryNotice();

#endif
