#pragma once
// Big-endian writer of the primitives of the Java class-file format. Every
// write appends to the target vector; nothing written is changed later. Only
// the low 8, 16 or 32 bits of a value are written, without range checks.
//
// Threads: a writer belongs to the one thread that writes a class.

#include "foundation/KVector.h"

class DataOutput {
public:
    explicit DataOutput(KVector<unsigned char>& target) : myTarget(target) {}

    void writeUnsignedByte(int value) { myTarget.add((unsigned char)value); }
    void writeUnsignedShort(int value) {
        myTarget.add((unsigned char)(value >> 8));
        myTarget.add((unsigned char)value);
    }
    void writeInt(int value) {
        myTarget.add((unsigned char)((unsigned)value >> 24));
        myTarget.add((unsigned char)((unsigned)value >> 16));
        myTarget.add((unsigned char)((unsigned)value >> 8));
        myTarget.add((unsigned char)value);
    }
    void write(const unsigned char* data, int length);

    int size() const { return myTarget.size(); }

private:
    KVector<unsigned char>& myTarget;
};
