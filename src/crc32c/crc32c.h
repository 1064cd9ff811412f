// The CRC-32C engine: one contract, two interchangeable routines, and the
// once-per-process choice between them.
#ifndef TAMVORN_CRC32C_H
#define TAMVORN_CRC32C_H

#include <stdint.h>

namespace tamvorn {

// Reflected Castagnoli polynomial.
constexpr uint32_t CRC32CPolynomial = 0x82F63B78u;

// A routine takes the value returned for the bytes before this range (0 to
// start), feeds `length` bytes at `data` and returns the value for the next
// call. The register is inverted on entry and exit, so results chain.
using CRCRoutine = uint32_t (*)(uint32_t crc, const uint8_t *data, uint32_t length);

// One single-bit step of the reflected register.
constexpr uint32_t StepCRCBit(uint32_t reg) { return (reg >> 1) ^ ((reg & 1u) ? CRC32CPolynomial : 0u); }

// Table-driven routine: runs on any processor once BuildSliceTables has run.
uint32_t CRC32CSliced(uint32_t crc, const uint8_t *data, uint32_t length);
void BuildSliceTables();
extern uint32_t SliceTables[12][256];

// Routine built on the SSE4.2 CRC32 instruction. Needs the instruction and
// BuildShiftTables to have run.
uint32_t CRC32CHardware(uint32_t crc, const uint8_t *data, uint32_t length);
void BuildShiftTables();
using ShiftTableSet = uint32_t[4][256];
extern ShiftTableSet LongShiftTables;  // advances the register over 8,192 zero bytes
extern ShiftTableSet ShortShiftTables; // advances the register over 256 zero bytes
uint32_t ShiftCRC(const ShiftTableSet &tables, uint32_t reg);

// Builds what the routine for the processor needs and returns that routine.
// The slice tables are built on every processor, before the processor is
// asked whether it has SSE4.2. Pure apart from filling the tables, so a test
// can drive both branches with an answer of its own.
template <typename ProcessorQuery> CRCRoutine PrepareCRCRoutine(ProcessorQuery processorHasSSE42) {
  BuildSliceTables();
  if (!processorHasSSE42())
    return CRC32CSliced;
  BuildShiftTables();
  return CRC32CHardware;
}

// The routine in use in this process, chosen on first call; never null.
CRCRoutine SelectCRCRoutine();

// The routine chosen so far, or null before the first selection.
CRCRoutine ActiveCRCRoutineForInspection();

} // namespace tamvorn

#endif
