#ifndef CVP_FRONTEND_DOMINATORS_H
#define CVP_FRONTEND_DOMINATORS_H

// Back references, the dominator tree and retained sizes of an object
// storage's graph.
//
// The graph: a virtual root (index 0) whose successors are the given roots;
// from every object the search reached, its references to included objects
// (bit k mod 32 of word k / 32 of the inclusion bits). A root's only
// predecessor is the virtual root: references to a root are not edges, and
// the search does not enter a root through them. A root is searched whether
// or not it is included, and its own references count like those of an
// included object.
//
// Predecessors that the search never reached (garbage that refers into
// the live graph) are not edges either: they would otherwise make the
// virtual root dominate a live object and shrink its real dominator's
// retained size.
//
// Both steps are iterative (explicit stacks, or the search tree's parent
// links), so the depth of the object graph never reaches the thread stack.
// Their arrays take the storage's form (StorageForms.h); per-object bit sets
// stay in memory in every form.

#include <cstdint>
#include <vector>

template <typename Form>
class BasicObjectStorage;

// Bit k of a word array in the layout above.
inline bool isBitSet(const uint32_t* bits, int64_t k) { return ((bits[k >> 5] >> (k & 31)) & 1u) != 0; }
inline void setBit(uint32_t* bits, int64_t k) { bits[k >> 5] |= 1u << (k & 31); }

// Builds the storage's back-reference table "brt": for every object t, the
// included objects o that refer to t, once per referring slot, ascending.
// Throws std::bad_alloc (the storage then holds no table).
template <typename Form>
void computeBackReferences(BasicObjectStorage<Form>& storage, const uint32_t* includeBits);

// Lengauer-Tarjan with balanced linking and path compression: writes each
// reached object's immediate dominator into column "i" (0 for the roots and
// for objects only the virtual root dominates). Consumes the back-reference
// table and the storage's bucket slots. Roots are valid object indexes.
// Throws std::bad_alloc.
template <typename Form>
void computeDominators(BasicObjectStorage<Form>& storage, const int* roots, int rootCount,
                       const uint32_t* includeBits);

#endif
