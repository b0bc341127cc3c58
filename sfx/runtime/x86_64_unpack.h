// The unpacking of the image by the x86-64 entries, written out by hand:
// the same decoding as DecodeImage and RelativeCalls (image_decoder.h,
// relative_calls.h), in some 830 bytes where the compiler makes 1,330 of
// them. Its model lies in zeroed data of its own (which the image never
// sees), at the offsets of struct Model. Every self-extractor the build
// and the tests run starts through it; the packing tool checks each
// stream with the C++ decoder. Included by the entry alone (it defines
// the model).
//
// While it decodes: ebx the coder's code, ebp its range, rsi the next
// packed byte, r15 the end of them (past which bytes read as zeros and rsi
// counts on, for the check at the end), r8 the next byte of the image,
// r14 the last distance, r13 the state; a routine's arguments and results
// in rdi, r10, r11 and r12; rc_bit takes the probability at r9 and gives
// the bit in CF (and -bit in ecx), using eax, ecx and edx. The image lies
// below 2 GB: its addresses are 32-bit numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image_decoder.h"

extern "C" {
// Placed by the link.
extern const std::uint8_t tavo_packed_start[];  // the packed image, in the file
extern const std::uint8_t tavo_packed_end[];    // at the start when none is packed
extern std::uint8_t tavo_image_start[];         // where the image runs
extern std::uint8_t tavo_image_end[];           // the end of its code and data

tavo::image_packing::Model tavo_model;
}

#define TAVO_STRING(x) #x
#define TAVO_NUMBER(x) TAVO_STRING(x)
#define TAVO_IS_MATCH 0
#define TAVO_IS_REPEAT 1536
#define TAVO_LITERAL 1542
#define TAVO_MATCH_LENGTH 13830
#define TAVO_REPEAT_LENGTH 13994
#define TAVO_SLOT 14158
#define TAVO_TREE_BITS 14414
#define TAVO_ALIGN 14458
#define TAVO_MODEL_SIZE 14466
namespace tavo::entry {
using image_packing::LengthModel;
using image_packing::Model;
static_assert(offsetof(Model, isMatch) == TAVO_IS_MATCH && offsetof(Model, isRepeat) == TAVO_IS_REPEAT &&
              offsetof(Model, literal) == TAVO_LITERAL && offsetof(Model, matchLength) == TAVO_MATCH_LENGTH &&
              offsetof(Model, repeatLength) == TAVO_REPEAT_LENGTH && offsetof(Model, slot) == TAVO_SLOT &&
              offsetof(Model, treeBits) == TAVO_TREE_BITS && offsetof(Model, align) == TAVO_ALIGN &&
              sizeof(Model) == TAVO_MODEL_SIZE);
static_assert(sizeof Model::isMatch[0] == 512 && sizeof Model::literal[0] == 0x600 && sizeof Model::slot[0] == 128 &&
              tavo::image_packing::kSlotStates == 2);
static_assert(offsetof(LengthModel, choice2) == 2 && offsetof(LengthModel, low) == 4 && offsetof(LengthModel, mid) == 20 &&
              offsetof(LengthModel, high) == 36);
static_assert(tavo::image_packing::kEndTreeSlot == 10 && tavo::image_packing::kAlignBits == 2 &&
              tavo::image_packing::kLiteralContextBits == 3 && tavo::image_packing::kProbabilityBits == 11 &&
              tavo::image_packing::kAdaptShift == 4 && tavo::image_packing::kMinMatch == 2);
}  // namespace tavo::entry
#define M(field) "tavo_model + " TAVO_NUMBER(TAVO_##field)

// The byte before the next of the image into eax: where the layout puts
// zeros right before the image (TAVO_ZEROS_BEFORE_IMAGE), read as it is.
#ifdef TAVO_ZEROS_BEFORE_IMAGE
#define TAVO_BYTE_BEFORE "  movzx eax, byte ptr [r8 - 1]\n"
#else
#define TAVO_BYTE_BEFORE \
  "  xor eax, eax\n" \
  "  cmp r8d, OFFSET tavo_image_start\n" \
  "  je 1f\n" \
  "  mov al, [r8 - 1]\n" \
  "1:\n"
#endif

// The unpacking, in Intel syntax: the image unpacked into its place and
// its calls made relative again, then a jump to .Lsound; with a damaged
// packed image, a jump to .Ldamaged instead; with nothing packed, to
// .Lsound at once. The stack is as it was at both. The entry defines both
// labels and puts TAVO_X86_64_ROUTINES behind.
#define TAVO_X86_64_UNPACK \
  "  mov esi, OFFSET tavo_packed_start\n" \
  "  mov r15d, OFFSET tavo_packed_end\n" \
  "  cmp rsi, r15\n" \
  "  je .Lsound\n" \
  "  mov edi, OFFSET tavo_model\n" \
  "  mov ecx, " TAVO_NUMBER(TAVO_MODEL_SIZE) " / 2\n" \
  "  mov eax, 1024\n" \
  "  rep stosw\n" \
  "  or ebp, -1\n" \
  "  mov ebx, [rsi + 1]\n" \
  "  bswap ebx\n" \
  "  add rsi, 5\n" \
  "  mov r8d, OFFSET tavo_image_start\n" \
  "  xor r13d, r13d\n" \
  "  push 1\n" \
  "  pop r14\n" \
  ".Litem:\n" \
  "  cmp r8, OFFSET tavo_image_end\n" \
  "  jae .Lunpacked_all\n" \
  /* The byte before (0 at the start), by which the item's first bit is */ \
  /* read, with the state, and a literal's tree chosen (into r10). */ \
  TAVO_BYTE_BEFORE \
  "  mov edi, r13d\n" \
  "  shl edi, 8\n" \
  "  or edi, eax\n" \
  "  lea r9, [" M(IS_MATCH) " + rdi * 2]\n" \
  "  and al, 0xE0\n" \
  "  imul r10d, eax, 0x30\n" \
  "  add r10d, OFFSET " M(LITERAL) "\n" \
  "  call rc_bit\n" \
  "  jc .Lmatch\n" \
  /* A literal. */ \
  "  push 1\n" \
  "  pop r11\n" \
  "  test r13d, r13d\n" \
  "  jz .Lplain\n" \
  "  mov rax, r8\n" \
  "  sub rax, r14\n" \
  "  movzx r12d, byte ptr [rax]\n" \
  ".Lmatched:\n" \
  "  add r12b, r12b\n" \
  "  sbb edi, edi\n" \
  "  and edi, 0x100\n" \
  "  lea r9d, [rdi + r11 + 0x100]\n" \
  "  lea r9, [r10 + r9 * 2]\n" \
  "  call rc_bit\n" \
  "  adc r11d, r11d\n" \
  "  and ecx, 0x100\n" \
  "  cmp ecx, edi\n" \
  "  jne .Lplain\n" \
  "  bt r11d, 8\n" \
  "  jnc .Lmatched\n" \
  ".Lplain:\n" \
  "  bt r11d, 8\n" \
  "  jc .Lliteral\n" \
  "  lea r9, [r10 + r11 * 2]\n" \
  "  call rc_bit\n" \
  "  adc r11d, r11d\n" \
  "  jmp .Lplain\n" \
  ".Lliteral:\n" \
  "  mov [r8], r11b\n" \
  "  inc r8\n" \
  "  xor r13d, r13d\n" \
  "  jmp .Litem\n" \
  /* A match or a repeat: its length, less 2, into r11. */ \
  ".Lmatch:\n" \
  "  lea r9, [" M(IS_REPEAT) " + r13 * 2]\n" \
  "  call rc_bit\n" \
  "  push 2\n" \
  "  pop r13\n" \
  "  mov r10d, OFFSET " M(REPEAT_LENGTH) "\n" \
  "  jc .Lrepeat\n" \
  "  dec r13d\n" \
  "  mov r10d, OFFSET " M(MATCH_LENGTH) "\n" \
  "  call rc_length\n" \
  "  push r11\n" \
  /* Its distance: the slot, by the length. */ \
  "  push 1\n" \
  "  pop rax\n" \
  "  cmp r11d, eax\n" \
  "  cmova r11d, eax\n" \
  "  shl r11d, 7\n" \
  "  lea r10d, [" M(SLOT) " + r11]\n" \
  "  push 64\n" \
  "  pop rdi\n" \
  "  call rc_tree\n" \
  "  mov r14d, r11d\n" \
  "  cmp r11d, 4\n" \
  "  jb .Ldistance\n" \
  "  mov edi, r11d\n" \
  "  shr edi, 1\n" \
  "  dec edi\n" \
  "  mov ecx, edi\n" \
  "  mov r14d, r11d\n" \
  "  and r14d, 1\n" \
  "  or r14d, 2\n" \
  "  shl r14d, cl\n" \
  "  cmp r11d, 10\n" \
  "  jae .Lfar\n" \
  "  mov eax, r14d\n" \
  "  sub eax, r11d\n" \
  "  lea r10d, [" M(TREE_BITS) " - 2 + rax * 2]\n" \
  "  jmp .Llow\n" \
  ".Lfar:\n" \
  "  sub edi, 2\n" \
  "  call rc_direct\n" \
  "  shl r11d, 2\n" \
  "  add r14d, r11d\n" \
  "  mov r10d, OFFSET " M(ALIGN) "\n" \
  "  push 2\n" \
  "  pop rdi\n" \
  ".Llow:\n" \
  "  call rc_rtree\n" \
  "  add r14d, r12d\n" \
  ".Ldistance:\n" \
  "  inc r14\n" \
  "  pop r11\n" \
  "  jmp .Lcopy\n" \
  ".Lrepeat:\n" \
  "  call rc_length\n" \
  "  dec r11d\n" \
  /* The copy, from within what was unpacked, to within the image. */ \
  ".Lcopy:\n" \
  "  add r11d, 2\n" \
  "  mov rax, r8\n" \
  "  sub rax, OFFSET tavo_image_start\n" \
  "  cmp r14, rax\n" \
  "  ja .Ldamaged\n" \
  "  mov rax, r8\n" \
  "  sub rax, r14\n" \
  "  lea rdx, [r8 + r11]\n" \
  "  cmp rdx, OFFSET tavo_image_end\n" \
  "  ja .Ldamaged\n" \
  "  push rsi\n" \
  "  mov rsi, rax\n" \
  "  mov rdi, r8\n" \
  "  mov ecx, r11d\n" \
  "  rep movsb\n" \
  "  mov r8, rdi\n" \
  "  pop rsi\n" \
  "  jmp .Litem\n" \
  /* Unpacked: every byte of the stream read, none past it; then the */ \
  /* calls made relative again. */ \
  ".Lunpacked_all:\n" \
  "  cmp rsi, r15\n" \
  "  ja .Ldamaged\n" \
  "  mov edi, OFFSET tavo_image_start\n" \
  "  mov r15d, OFFSET tavo_image_end - 6\n" \
  ".Lcall:\n" \
  "  cmp rdi, r15\n" \
  "  ja .Lsound\n" \
  "  lea rdx, [rdi + 1]\n" \
  "  mov al, [rdi]\n" \
  /* 80..8F, C6 or C7 with ModRM 00 xxx 101: data at a distance. */ \
  "  mov cl, al\n" \
  "  and cl, 0xF0\n" \
  "  cmp cl, 0x80\n" \
  "  je 3f\n" \
  "  mov cl, al\n" \
  "  and cl, 0xFE\n" \
  "  cmp cl, 0xC6\n" \
  "  jne 4f\n" \
  "3:\n" \
  "  mov cl, [rdx]\n" \
  "  and cl, 0xC7\n" \
  "  cmp cl, 5\n" \
  "  je 5f\n" \
  "4:\n" \
  "  cmp al, 0x0F\n" \
  "  jne 1f\n" \
  "  mov al, [rdx]\n" \
  "  and al, 0xF0\n" \
  "  cmp al, 0x80\n" \
  "  jne .Lnext\n" \
  "5:\n" \
  "  inc rdx\n" \
  "  jmp 2f\n" \
  "1:\n" \
  "  and al, 0xFE\n" \
  "  cmp al, 0xE8\n" \
  "  jne .Lnext\n" \
  "2:\n" \
  "  lea rdi, [rdx + 3]\n" \
  "  mov al, [rdi]\n" \
  "  inc al\n" \
  "  cmp al, 1\n" \
  "  ja .Lcall\n" \
  "  mov eax, [rdx]\n" \
  "  sub eax, edx\n" \
  "  add eax, OFFSET tavo_image_start - 4\n" \
  "  shl eax, 7\n" \
  "  sar eax, 7\n" \
  "  mov [rdx], eax\n" \
  "  lea rdi, [rdx + 4]\n" \
  "  jmp .Lcall\n" \
  ".Lnext:\n" \
  "  inc rdi\n" \
  "  jmp .Lcall\n"

// The routines the unpacking calls.
#define TAVO_X86_64_ROUTINES \
  /* rc_length: the length at r10, less 2, into r11. */ \
  "rc_length:\n" \
  "  mov r9, r10\n" \
  "  call rc_bit\n" \
  "  jc 1f\n" \
  "  add r10, 4\n" \
  "  push 8\n" \
  "  pop rdi\n" \
  "  jmp rc_tree\n" \
  "1:\n" \
  "  lea r9, [r10 + 2]\n" \
  "  call rc_bit\n" \
  "  jc 2f\n" \
  "  add r10, 20\n" \
  "  push 8\n" \
  "  pop rdi\n" \
  "  call rc_tree\n" \
  "  add r11d, 8\n" \
  "  ret\n" \
  "2:\n" \
  "  add r10, 36\n" \
  "  push 64\n" \
  "  pop rdi\n" \
  "  call rc_tree\n" \
  "  add r11d, 16\n" \
  "  ret\n" \
  /* rc_tree: a value below edi (a power of two) down the tree at */ \
  /* r10, the highest bit first, into r11. */ \
  "rc_tree:\n" \
  "  push 1\n" \
  "  pop r11\n" \
  "1:\n" \
  "  lea r9, [r10 + r11 * 2]\n" \
  "  call rc_bit\n" \
  "  adc r11d, r11d\n" \
  "  cmp r11d, edi\n" \
  "  jb 1b\n" \
  "  sub r11d, edi\n" \
  "  ret\n" \
  /* rc_rtree: edi bits down the tree at r10, the lowest first, into */ \
  /* r12 (gathered from the top, then shifted down). */ \
  "rc_rtree:\n" \
  "  push 1\n" \
  "  pop r11\n" \
  "1:\n" \
  "  lea r9, [r10 + r11 * 2]\n" \
  "  call rc_bit\n" \
  "  rcr r12d, 1\n" \
  "  add r11d, r11d\n" \
  "  sub r11d, ecx\n" \
  "  dec edi\n" \
  "  jnz 1b\n" \
  "  bsr ecx, r11d\n" \
  "  neg ecx\n" \
  "  shr r12d, cl\n" \
  "  ret\n" \
  /* rc_direct: edi bits of equal odds, the highest first, into r11. */ \
  "rc_direct:\n" \
  "  xor r11d, r11d\n" \
  "1:\n" \
  "  shr ebp, 1\n" \
  "  cmp ebx, ebp\n" \
  "  jb 2f\n" \
  "  sub ebx, ebp\n" \
  "2:\n" \
  "  cmc\n" \
  "  adc r11d, r11d\n" \
  "  call rc_normalize\n" \
  "  dec edi\n" \
  "  jnz 1b\n" \
  "  ret\n" \
  /* rc_bit: one bit against the probability at r9, which adapts. */ \
  "rc_bit:\n" \
  "  movzx eax, word ptr [r9]\n" \
  "  mov edx, ebp\n" \
  "  shr edx, 11\n" \
  "  imul edx, eax\n" \
  "  sub ebp, edx\n" \
  "  mov ecx, ebx\n" \
  "  sub ecx, edx\n" \
  "  cmovb ebp, edx\n" \
  "  cmovae ebx, ecx\n" \
  "  sbb ecx, ecx\n" \
  "  mov edx, ecx\n" \
  "  and edx, 2048 - 15\n" \
  "  add edx, 15\n" \
  "  sub edx, eax\n" \
  "  sar edx, 4\n" \
  "  add [r9], dx\n" \
  "  inc ecx\n" \
  /* rc_normalize, which rc_direct calls too: the range back to 24 bits */ \
  /* and more, a byte more of the code; then ecx = -ecx. */ \
  "rc_normalize:\n" \
  "  cmp ebp, 0x1000000\n" \
  "  jae 1f\n" \
  "  shl ebp, 8\n" \
  "  shl ebx, 8\n" \
  "  cmp rsi, r15\n" \
  "  jae 2f\n" \
  "  mov bl, [rsi]\n" \
  "2:\n" \
  "  inc rsi\n" \
  "1:\n" \
  "  neg ecx\n" \
  "  ret\n"
