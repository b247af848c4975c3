/*
 * Reads the zip archive that torch.save writes and turns its state dictionary into named float
 * tensors. Control runs from read, which loads the whole file, to parse, which unpacks the entries
 * in memory and hands the one named data.pkl to PickleMachine. The machine does not touch tensor
 * bytes: it yields a dictionary whose tensors are only descriptions (storage key, offset, shape,
 * stride). After that, parse finds each storage among the entries, checks the layout against it
 * and copies the elements out in row-major order, widened to float. Failures found along the way
 * end in a CheckpointError, so a caller does not get a partly filled checkpoint.
 */
#include "Engine/Speech/Sortformer/TorchCheckpoint.h"

#include "Engine/Speech/Sortformer/CheckpointError.h"

#include <archive.h>
#include <archive_entry.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <variant>

namespace corvane {

namespace {

// ---- Values of the pickle machine -----------------------------------------------------

struct Value;
using Ref = std::shared_ptr<Value>;

//! A global the reader accepts, by what it does.
enum class Global { orderedDict, rebuildTensor, rebuildParameter, storageType };

// Describes a storage without holding its bytes. The key is the last part of an entry path, which
// parse joins as prefix + "data/" + key once the pickle has been run.
struct StorageRef {
    TorchCheckpoint::DType dtype;
    std::string key;
    std::int64_t elements = 0;
};

// A view onto a storage. Offset and strides count elements, not bytes, so they are multiplied by
// the element size only when the data is addressed. With stride {3, 1} and offset 6, index (1, 2)
// is element 6 + 3 + 2 = 11.
struct TensorRef {
    StorageRef storage;
    std::int64_t offset = 0;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> stride;
};

// Pushed by MARK to show where a run of items starts; popToMark takes it off again.
struct Mark {};
struct None {};
struct Dict {
    // Pairs stay in order of arrival and are not looked up by key here, so a repeated key leaves
    // two pairs.
    std::vector<std::pair<Ref, Ref>> items;
};
// Stands for both lists and tuples. The readers of arguments accept either, because asList does
// not look at the flag.
struct List {
    std::vector<Ref> items;
    bool tuple = false;
};
struct GlobalValue {
    Global kind;
    TorchCheckpoint::DType dtype = TorchCheckpoint::DType::float32; // for storage types
};

// Values are handled through shared pointers, so the stack, the memo table and enclosing
// containers can refer to the same object. Pickle depends on this: an empty dictionary is usually
// memoized first and filled afterwards, and the memo must then show the filled one.
struct Value {
    std::variant<None, Mark, bool, std::int64_t, double, std::string, List, Dict, GlobalValue, StorageRef, TensorRef> v;
    //! How deeply containers nest inside this value (0 for a plain value).
    int depth = 0;
};

//! A state dictionary nests a few levels; a hostile pickle could nest deep enough for the
//! values' destruction to overflow the stack.
constexpr int maximumDepth = 64;

// Depth starts at 0 here, for containers too; holdAll raises it when items are put in.
template <class T>
Ref make(T value)
{
    return std::make_shared<Value>(Value { std::move(value) });
}

// Because this never returns, callers can use a pointer or iterator straight after the check that
// calls it, and functions such as asList can end on it without a return value.
[[noreturn]] void refuse(const std::string& name, const std::string& why)
{
    throw CheckpointError("The checkpoint " + name + " was refused: " + why);
}

// Maps the class name of a storage to its element type. An unlisted name gives nullopt, which
// global() turns into a refusal.
std::optional<TorchCheckpoint::DType> storageType(const std::string& name)
{
    using D = TorchCheckpoint::DType;
    static const std::map<std::string, D> types {
        { "FloatStorage", D::float32 }, { "HalfStorage", D::float16 }, { "BFloat16Storage", D::bfloat16 },
        { "DoubleStorage", D::float64 }, { "LongStorage", D::int64 }, { "IntStorage", D::int32 },
        { "CharStorage", D::int8 }, { "ByteStorage", D::uint8 }, { "BoolStorage", D::boolean },
    };
    const auto it = types.find(name);
    if (it == types.end()) {
        return std::nullopt;
    }
    return it->second;
}

//! Interprets the pickle of a saved state dictionary.
class PickleMachine {
public:
    // Keeps a reference to the pickle text, not a copy, so the string must outlive the machine. In
    // parse it belongs to the entries map, which lives until the end of that function.
    PickleMachine(const std::string& data, std::string name) : data_(data), name_(std::move(name)) {}

    // Runs one opcode per turn against the stack until STOP returns the top value. The loop cannot
    // spin on exhausted input, because byte() refuses as soon as the data ends. An opcode without
    // a case is refused, since its operand length is unknown and the following bytes could not be
    // interpreted.
    Ref run()
    {
        while (true) {
            const auto op = byte();
            switch (op) {
            // The protocol number is read only to step over it; which opcodes are accepted does
            // not depend on it.
            case 0x80: byte(); break;                          // PROTO
            // The eight-byte frame length helps streaming readers. The whole pickle is already in
            // memory, so it is skipped.
            case 0x95: bytes(8); break;                        // FRAME
            case '.': return pop();                            // STOP
            case '(': stack_.push_back(make(Mark {})); break;  // MARK
            case '}': stack_.push_back(make(Dict {})); break;  // EMPTY_DICT
            case ']': stack_.push_back(make(List {})); break;  // EMPTY_LIST
            case ')': stack_.push_back(make(List { {}, true })); break; // EMPTY_TUPLE
            case 'N': stack_.push_back(make(None {})); break;
            case 0x88: stack_.push_back(make(true)); break;    // NEWTRUE
            case 0x89: stack_.push_back(make(false)); break;   // NEWFALSE
            case 'K': stack_.push_back(make(std::int64_t(byte()))); break;              // BININT1
            case 'M': stack_.push_back(make(std::int64_t(little(2)))); break;           // BININT2
            // BININT is signed, so the four bytes pass through int32 before widening: FF FF FF FF
            // becomes -1 and not 4294967295. BININT1 and BININT2 above are unsigned and need no
            // such step.
            case 'J': stack_.push_back(make(std::int64_t(std::int32_t(little(4))))); break; // BININT
            case 0x8a: stack_.push_back(make(long1())); break; // LONG1
            case 'G': stack_.push_back(make(binfloat())); break;
            case 'X': stack_.push_back(make(bytes(little(4)))); break;     // BINUNICODE
            case 0x8c: stack_.push_back(make(bytes(byte()))); break;       // SHORT_BINUNICODE
            case 'U': stack_.push_back(make(bytes(byte()))); break;        // SHORT_BINSTRING
            case 'T': stack_.push_back(make(bytes(little(4)))); break;     // BINSTRING
            // Storing in the memo leaves the value on the stack, hence top() and not pop(). The
            // memo entry and the stack slot share one object.
            case 'q': memo_[byte()] = top(); break;                        // BINPUT
            case 'r': memo_[little(4)] = top(); break;                     // LONG_BINPUT
            // MEMOIZE carries no key: the number of values stored so far is the key, so the first
            // gets 0 and the second gets 1. The later BINGET opcodes count on this numbering.
            case 0x94: memo_[std::uint32_t(memo_.size())] = top(); break;  // MEMOIZE
            case 'h': stack_.push_back(memo(byte())); break;               // BINGET
            case 'j': stack_.push_back(memo(little(4))); break;            // LONG_BINGET
            case 'c': global(); break;                                     // GLOBAL
            case 't': tuple(popToMark()); break;                           // TUPLE
            case 0x85: tupleOf(1); break;
            case 0x86: tupleOf(2); break;
            case 0x87: tupleOf(3); break;
            case 'Q': persistent(); break;                                 // BINPERSID
            case 'R': reduce(); break;                                     // REDUCE
            // Only the state is popped. The object it belongs to stays on the stack as the result.
            case 'b': pop(); break;            // BUILD: state of an ordered dictionary (its metadata), not needed
            case 's': setItems(2); break;      // SETITEM
            case 'u': setItems(0); break;      // SETITEMS
            case 'a': append(false); break;    // APPEND
            case 'e': append(true); break;     // APPENDS
            default: refuse(name_, "it uses pickle opcode " + std::to_string(op) + ", which a saved tensor never needs");
            }
        }
    }

private:
    std::uint8_t byte()
    {
        if (pos_ >= data_.size()) {
            refuse(name_, "its pickle ends early");
        }
        return std::uint8_t(data_[pos_++]);
    }
    // Assembles n bytes with the least significant first: 34 12 gives 0x1234. Callers pass 2 or 4.
    std::uint64_t little(int n)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < n; ++i) {
            value |= std::uint64_t(byte()) << (8 * i);
        }
        return value;
    }
    std::string bytes(std::uint64_t n)
    {
        // Compares with what is left instead of computing pos_ + n, which could wrap for a huge n.
        // The subtraction cannot wrap, because pos_ never moves beyond the end of the data.
        if (n > data_.size() - pos_) {
            refuse(name_, "its pickle ends early");
        }
        std::string text = data_.substr(pos_, n);
        pos_ += n;
        return text;
    }
    // Reads a newline-terminated name, as GLOBAL uses for its module and its name, and steps past
    // the newline. Names longer than 256 characters are refused.
    std::string line()
    {
        const auto end = data_.find('\n', pos_);
        if (end == std::string::npos || end - pos_ > 256) {
            refuse(name_, "its pickle has a malformed name");
        }
        std::string text = data_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return text;
    }
    std::int64_t long1()
    {
        // The first byte is the length of the integer in bytes. A length of 0 is the encoding of
        // zero and falls through with value 0.
        const auto n = byte();
        if (n > 8) {
            refuse(name_, "it holds an integer too large for an index");
        }
        std::uint64_t value = 0;
        for (int i = 0; i < n; ++i) {
            value |= std::uint64_t(byte()) << (8 * i);
        }
        // The number is in two's complement, so a set top bit in a shorter form has to be spread
        // upwards. The single byte FF gives 255, bit 7 is set, and filling the bits from 8 up
        // yields -1. Eight bytes already fill the value, and shifting by 64 would be undefined.
        if (n > 0 && n < 8 && (value >> (8 * n - 1)) & 1) {
            value |= ~std::uint64_t(0) << (8 * n); // sign extension
        }
        return std::int64_t(value);
    }
    // BINFLOAT is stored with the most significant byte first, unlike the integers, so little()
    // cannot be used here.
    double binfloat()
    {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits = (bits << 8) | byte();
        }
        return std::bit_cast<double>(bits);
    }

    Ref top()
    {
        if (stack_.empty()) {
            refuse(name_, "its pickle is malformed (empty stack)");
        }
        return stack_.back();
    }
    Ref pop()
    {
        auto value = top();
        stack_.pop_back();
        return value;
    }
    Ref memo(std::uint64_t key)
    {
        const auto it = memo_.find(std::uint32_t(key));
        if (it == memo_.end()) {
            refuse(name_, "its pickle refers to a value it never stored");
        }
        return it->second;
    }
    // Collects the items above the nearest mark and removes the mark as well. Items come off last
    // first, so each goes in at the front to restore the order they were pushed in. Without a
    // mark, pop() ends up refusing the empty stack.
    std::vector<Ref> popToMark()
    {
        std::vector<Ref> items;
        while (true) {
            auto value = pop();
            if (std::holds_alternative<Mark>(value->v)) {
                break;
            }
            items.insert(items.begin(), value);
        }
        return items;
    }
    void tuple(std::vector<Ref> items)
    {
        auto value = make(List { {}, true });
        // The depth is taken while items still holds the values; the next line moves them away.
        holdAll(*value, items);
        std::get<List>(value->v).items = std::move(items);
        stack_.push_back(std::move(value));
    }
    //! Records that `container` holds `items`, refusing nesting deeper than a saved tensor
    //! ever needs.
    void holdAll(Value& container, const std::vector<Ref>& items) const
    {
        for (const auto& item : items) {
            if (item.get() == &container) {
                refuse(name_, "a container that holds itself");
            }
            // A container is one level deeper than its deepest item: a tuple of integers has depth
            // 1, and a dictionary holding that tuple has depth 2.
            container.depth = std::max(container.depth, item->depth + 1);
        }
        if (container.depth > maximumDepth) {
            refuse(name_, "its values nest too deeply");
        }
    }
    void tupleOf(int n)
    {
        std::vector<Ref> items;
        items.resize(std::size_t(n));
        // Filled from the back, because the last element was pushed last: after pushing a and then
        // b, a pair takes b into slot 1 and a into slot 0.
        for (int i = n - 1; i >= 0; --i) {
            items[std::size_t(i)] = pop();
        }
        tuple(std::move(items));
    }

    // Resolves a module and name to one of a fixed set of tags. Nothing is imported or called;
    // reduce() later acts on the tag.
    void global()
    {
        const auto module = line();
        const auto name = line();
        if (module == "collections" && name == "OrderedDict") {
            stack_.push_back(make(GlobalValue { Global::orderedDict }));
        } else if (module == "torch._utils" && name == "_rebuild_tensor_v2") {
            stack_.push_back(make(GlobalValue { Global::rebuildTensor }));
        } else if (module == "torch._utils" && name == "_rebuild_parameter") {
            stack_.push_back(make(GlobalValue { Global::rebuildParameter }));
        } else if (module == "torch" && storageType(name)) {
            stack_.push_back(make(GlobalValue { Global::storageType, *storageType(name) }));
        } else {
            refuse(name_, "it names " + module + "." + name + ", which is not a tensor or its storage");
        }
    }

    // Returns a reference into the value, so the caller has to keep its Ref alive while using the
    // list. That is why persistent() and reduce() hold the popped value in a local variable.
    static const List& asList(const Ref& value, const std::string& name, const char* what)
    {
        if (auto* list = std::get_if<List>(&value->v)) {
            return *list;
        }
        refuse(name, std::string("expected a tuple for ") + what);
    }
    static std::int64_t asInt(const Ref& value, const std::string& name, const char* what)
    {
        if (auto* i = std::get_if<std::int64_t>(&value->v)) {
            return *i;
        }
        refuse(name, std::string("expected an integer for ") + what);
    }
    // Reads a shape or a stride. Because negative entries are refused, the farthest element of a
    // view is the one at the last index of every dimension, which parse uses for its bounds check.
    std::vector<std::int64_t> ints(const Ref& value, const char* what) const
    {
        std::vector<std::int64_t> out;
        for (const auto& item : asList(value, name_, what).items) {
            const auto v = asInt(item, name_, what);
            if (v < 0) {
                refuse(name_, std::string("a negative ") + what);
            }
            out.push_back(v);
        }
        return out;
    }

    // Turns the identifier tuple on the stack into a StorageRef. The location, parts[3], is not
    // read, so the device a tensor was saved from makes no difference.
    void persistent()
    {
        const auto id = pop();
        const auto& parts = asList(id, name_, "a storage").items;
        // ('storage', storage type, key, location, element count)
        if (parts.size() != 5 || !std::holds_alternative<std::string>(parts[0]->v)
            || std::get<std::string>(parts[0]->v) != "storage") {
            refuse(name_, "it refers to an object that is not a storage");
        }
        const auto* type = std::get_if<GlobalValue>(&parts[1]->v);
        const auto* key = std::get_if<std::string>(&parts[2]->v);
        if (!type || type->kind != Global::storageType || !key) {
            refuse(name_, "a storage of an unknown type");
        }
        // The key becomes part of an entry path in parse, so it has to be a single plain name.
        if (key->empty() || key->find('/') != std::string::npos || key->find("..") != std::string::npos) {
            refuse(name_, "a storage with an unusable name");
        }
        const auto elements = asInt(parts[4], name_, "a storage size");
        if (elements < 0) {
            refuse(name_, "a storage of negative size");
        }
        stack_.push_back(make(StorageRef { type->dtype, *key, elements }));
    }

    // Replaces a callable and its argument tuple by the result. The arguments lie on top and are
    // popped first. For a tensor saved as 2 by 3, they would be its storage, 0, (2, 3), (3, 1),
    // and then the gradient flag and hooks, which are not examined.
    void reduce()
    {
        const auto args = pop();
        const auto callable = pop();
        const auto* global = std::get_if<GlobalValue>(&callable->v);
        if (!global) {
            refuse(name_, "it calls something that is not an allowed global");
        }
        const auto& a = asList(args, name_, "the arguments of a call").items;
        switch (global->kind) {
        case Global::orderedDict:
            if (!a.empty()) {
                refuse(name_, "an ordered dictionary built with arguments");
            }
            stack_.push_back(make(Dict {}));
            return;
        case Global::rebuildTensor: {
            // (storage, offset, size, stride, requires_grad, backward_hooks[, metadata])
            if (a.size() < 6) {
                refuse(name_, "a tensor rebuilt with too few arguments");
            }
            const auto* storage = std::get_if<StorageRef>(&a[0]->v);
            if (!storage) {
                refuse(name_, "a tensor without a storage");
            }
            TensorRef tensor { *storage, asInt(a[1], name_, "a storage offset"), ints(a[2], "a size"), ints(a[3], "a stride") };
            if (tensor.offset < 0 || tensor.shape.size() != tensor.stride.size()) {
                refuse(name_, "a tensor with a malformed layout");
            }
            stack_.push_back(make(std::move(tensor)));
            return;
        }
        case Global::rebuildParameter:
            if (a.empty() || !std::holds_alternative<TensorRef>(a[0]->v)) {
                refuse(name_, "a parameter without its tensor");
            }
            // A parameter is only a wrapper, so its tensor is pushed as the result and parse sees
            // no difference between the two.
            stack_.push_back(a[0]);
            return;
        case Global::storageType: refuse(name_, "it calls a storage type");
        }
    }

    // With count 2 it takes one key and value from the stack; with 0 it takes all the pairs above
    // the mark. Once these are gone the dictionary is on top, and it is changed in place and left
    // there.
    void setItems(int count)
    {
        std::vector<Ref> items;
        if (count == 2) {
            auto value = pop();
            auto key = pop();
            items = { key, value };
        } else {
            items = popToMark();
        }
        if (items.size() % 2 != 0) {
            refuse(name_, "a dictionary with a key but no value");
        }
        // The pointer stays usable because the stack still holds the dictionary after top()
        // returns its temporary copy of the Ref.
        auto* dict = std::get_if<Dict>(&top()->v);
        if (!dict) {
            refuse(name_, "items set on something that is not a dictionary");
        }
        holdAll(*top(), items);
        for (std::size_t i = 0; i < items.size(); i += 2) {
            dict->items.emplace_back(items[i], items[i + 1]);
        }
    }

    void append(bool many)
    {
        std::vector<Ref> items = many ? popToMark() : std::vector<Ref> { pop() };
        auto* list = std::get_if<List>(&top()->v);
        if (!list) {
            refuse(name_, "items appended to something that is not a list");
        }
        holdAll(*top(), items);
        list->items.insert(list->items.end(), items.begin(), items.end());
    }

    const std::string& data_;
    std::string name_;
    std::size_t pos_ = 0;
    std::vector<Ref> stack_;
    std::map<std::uint32_t, Ref> memo_;
};

// ---- The zip container ---------------------------------------------------------------

std::map<std::string, std::string> zipEntries(const std::string& bytes, const std::string& name)
{
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip_seekable(a.get()); // reads the central directory, so a cut file is refused
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        refuse(name, "it is not a checkpoint archive");
    }
    std::map<std::string, std::string> entries;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        // Warnings count as damage too: any status other than success or end of archive is
        // refused.
        if (status != ARCHIVE_OK) {
            refuse(name, std::string("its archive is damaged: ") + (archive_error_string(a.get()) ? archive_error_string(a.get()) : ""));
        }
        const std::string path = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        std::string data;
        // The declared size only reserves space; the length of the entry comes from the bytes
        // actually read.
        if (archive_entry_size_is_set(entry)) {
            data.reserve(std::size_t(std::max<la_int64_t>(0, archive_entry_size(entry))));
        }
        char buffer[1 << 16];
        for (;;) {
            const auto n = archive_read_data(a.get(), buffer, sizeof buffer);
            if (n < 0) {
                refuse(name, "it is cut short");
            }
            if (n == 0) {
                break;
            }
            data.append(buffer, std::size_t(n));
        }
        entries[path] = std::move(data);
    }
    return entries;
}

// Widens a half-precision number exactly. Normal values move the exponent bias from 15 to 127:
// 0x3C00 has exponent 15, which becomes 127, giving 1.0.
float halfToFloat(std::uint16_t h)
{
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1F;
    std::uint32_t mantissa = h & 0x3FF;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // A subnormal half is a normal float, so the mantissa is shifted until its leading bit
            // reaches 0x400, lowering the exponent each time. For 0x0001 that takes ten shifts,
            // from 113 to 103, which gives 2^-24.
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3FF;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    } else if (exponent == 31) {
        // Infinity and NaN keep the all-ones exponent, and a NaN keeps its mantissa bits.
        bits = sign | 0x7F800000 | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

// Converts one stored element. The bytes are copied with memcpy because the pointer comes from a
// character buffer and may not be aligned for the type. Integers beyond 2^24 can be rounded:
// 16777217 becomes 16777216. The widths read here must match elementSize, which callers use to
// step through the data.
float element(const char* p, TorchCheckpoint::DType dtype)
{
    using D = TorchCheckpoint::DType;
    switch (dtype) {
    case D::float32: { float f; std::memcpy(&f, p, 4); return f; }
    case D::float64: { double d; std::memcpy(&d, p, 8); return float(d); }
    case D::float16: { std::uint16_t h; std::memcpy(&h, p, 2); return halfToFloat(h); }
    // A bfloat16 is the upper half of a float32, so shifting it into place is the whole
    // conversion.
    case D::bfloat16: { std::uint16_t h; std::memcpy(&h, p, 2); return std::bit_cast<float>(std::uint32_t(h) << 16); }
    case D::int64: { std::int64_t i; std::memcpy(&i, p, 8); return float(i); }
    case D::int32: { std::int32_t i; std::memcpy(&i, p, 4); return float(i); }
    case D::int8: return float(static_cast<std::int8_t>(*p));
    case D::uint8: return float(static_cast<std::uint8_t>(*p));
    case D::boolean: return *p ? 1.0f : 0.0f;
    }
    return 0;
}


//! Copies a strided view into row-major order.
void copyStrided(const char* base, std::size_t size, TorchCheckpoint::DType dtype, const std::vector<std::int64_t>& shape,
                 const std::vector<std::int64_t>& stride, std::vector<float>& out)
{
    // Works like an odometer, with the last dimension turning fastest. For shape {2, 3} and stride
    // {1, 2} the elements are taken from 0, 2, 4, 1, 3, 5, which is how a transposed matrix is
    // read back in order.
    std::vector<std::int64_t> index(shape.size(), 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int64_t at = 0;
        for (std::size_t d = 0; d < shape.size(); ++d) {
            at += index[d] * stride[d];
        }
        out[i] = element(base + std::size_t(at) * size, dtype);
        for (std::size_t d = shape.size(); d-- > 0;) {
            if (++index[d] < shape[d]) {
                break;
            }
            index[d] = 0;
        }
    }
}

} // namespace

std::size_t TorchCheckpoint::elementSize(DType dtype)
{
    switch (dtype) {
    case DType::float64:
    case DType::int64: return 8;
    case DType::float32:
    case DType::int32: return 4;
    case DType::float16:
    case DType::bfloat16: return 2;
    case DType::int8:
    case DType::uint8:
    case DType::boolean: return 1;
    }
    return 1;
}

TorchCheckpoint TorchCheckpoint::read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw CheckpointError("The checkpoint " + path.filename().string() + " could not be opened.");
    }
    // Read straight into one buffer: a checkpoint can be half a gigabyte.
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    std::string bytes;
    if (!error) {
        bytes.resize(std::size_t(size));
        in.read(bytes.data(), std::streamsize(size));
        // A short read also sets the stream's fail state, so the test below rejects it.
        bytes.resize(std::size_t(in.gcount()));
    }
    if (error || !in) {
        throw CheckpointError("The checkpoint " + path.filename().string() + " could not be read.");
    }
    return parse(bytes, path.filename().string());
}

TorchCheckpoint TorchCheckpoint::parse(const std::string& bytes, const std::string& name)
{
    const auto entries = zipEntries(bytes, name);
    // Every entry sits under one folder named by the writer ("archive/" or the file's stem).
    std::string prefix;
    // Matches data.pkl exactly one folder deep, because the path is split at its first slash. If
    // several folders have one, the last in path order is used.
    for (const auto& [path, _] : entries) {
        const auto slash = path.find('/');
        if (slash != std::string::npos && path.substr(slash + 1) == "data.pkl") {
            prefix = path.substr(0, slash + 1);
        }
    }
    const auto pickle = entries.find(prefix + "data.pkl");
    if (prefix.empty() || pickle == entries.end()) {
        refuse(name, "it holds no saved tensors (data.pkl is missing)");
    }
    // A missing byteorder entry is accepted. When there is one it must say "little", since
    // elements are copied without swapping bytes.
    if (const auto order = entries.find(prefix + "byteorder"); order != entries.end() && order->second != "little") {
        refuse(name, "its tensors are stored big-endian");
    }
    PickleMachine machine(pickle->second, name);
    const auto root = machine.run();
    const auto* dict = std::get_if<Dict>(&root->v);
    if (!dict) {
        refuse(name, "it does not hold a dictionary of tensors");
    }
    TorchCheckpoint checkpoint;
    for (const auto& [keyRef, valueRef] : dict->items) {
        const auto* key = std::get_if<std::string>(&keyRef->v);
        const auto* tensor = std::get_if<TensorRef>(&valueRef->v);
        // The key is checked before the value's type, so a key that is not a string refuses the
        // file even if its value would be skipped.
        if (!key) {
            refuse(name, "a tensor without a name");
        }
        if (!tensor) {
            continue; // other state (counters, flags) carries no weights
        }
        const auto storage = entries.find(prefix + "data/" + tensor->storage.key);
        if (storage == entries.end()) {
            refuse(name, "the storage of " + *key + " is missing");
        }
        const std::size_t size = elementSize(tensor->storage.dtype);
        if (storage->second.size() < std::size_t(tensor->storage.elements) * size) {
            refuse(name, "the storage of " + *key + " is cut short");
        }
        // A tensor may be a view: any strides and offset, as long as every element it
        // reaches lies inside its storage.
        std::int64_t count = 1;
        // For shape {2, 3} and stride {3, 1} this ends at 1 * 3 + 2 * 1 = 5. It is an inclusive
        // index, so the storage must have more than offset + 5 elements.
        std::int64_t last = 0; // the highest element index reached, relative to the offset
        bool contiguous = true;
        // The stride a densely packed row-major tensor would have in the current dimension. Going
        // from the last dimension outwards, shape {2, 3} expects 1 and then 3.
        std::int64_t expected = 1;
        for (std::size_t d = tensor->shape.size(); d-- > 0;) {
            const auto extent = tensor->shape[d];
            // Dividing the limit tests the product before it is formed, so count stays at or below
            // 2^40. A zero extent is left out to avoid dividing by zero; it makes the tensor
            // empty.
            if (extent != 0 && count > (std::int64_t(1) << 40) / extent) {
                refuse(name, *key + " is impossibly large");
            }
            // A dimension of extent 1 has only index 0, so its stride is never applied and may
            // hold any value.
            if (extent > 1 && tensor->stride[d] != expected) {
                contiguous = false;
            }
            if (extent > 0 && tensor->stride[d] > (std::int64_t(1) << 40) / extent) {
                refuse(name, *key + " has an impossible layout");
            }
            expected *= extent;
            count *= extent;
            last += extent > 0 ? (extent - 1) * tensor->stride[d] : 0;
        }
        if (count > 0 && tensor->offset + last >= tensor->storage.elements) {
            refuse(name, *key + " reaches past the end of its storage");
        }
        Tensor out;
        out.dtype = tensor->storage.dtype;
        out.shape = tensor->shape;
        out.values.resize(std::size_t(count));
        const char* base = storage->second.data() + std::size_t(tensor->offset) * size;
        if (count == 0) {
            // nothing to copy
        } else if (contiguous && out.dtype == DType::float32) {
            // Packed float32 data already has the layout of the result and can be copied in one
            // block; other types have to be converted one element at a time.
            std::memcpy(out.values.data(), base, std::size_t(count) * 4);
        } else if (contiguous) {
            for (std::int64_t i = 0; i < count; ++i) {
                out.values[std::size_t(i)] = element(base + std::size_t(i) * size, out.dtype);
            }
        } else {
            copyStrided(base, size, out.dtype, tensor->shape, tensor->stride, out.values);
        }
        checkpoint.tensors_.emplace(*key, std::move(out));
    }
    return checkpoint;
}

} // namespace corvane
