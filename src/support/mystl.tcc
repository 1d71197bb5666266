// Template part of the support library: the growable array and the
// algorithms over its ranges. Included by mystl.h only.

template <typename T, typename Alloc>
vector2<T, Alloc>::vector2(const vector2& other) {
    size_t n = other.size();
    if (n == 0)
        return;
    T* storage = this->_M_impl.allocate(n);
    T* out = storage;
    try {
        for (const T* p = other._M_impl._M_start; p != other._M_impl._M_finish; ++p, ++out)
            new (out) T(*p);
    } catch (...) {
        for (T* q = storage; q != out; ++q)
            q->~T();
        this->_M_impl.deallocate(storage);
        throw;
    }
    this->_M_impl._M_start = storage;
    this->_M_impl._M_finish = storage + n;
    this->_M_impl._M_end_of_storage = storage + n;
}

template <typename T, typename Alloc>
vector2<T, Alloc>& vector2<T, Alloc>::operator=(const vector2& other) {
    if (&other == this)
        return *this;
    size_t n = other.size();
    if (n > capacity()) {
        vector2 copy(other);
        destroy_all();
        release();
        this->_M_impl._M_start = copy._M_impl._M_start;
        this->_M_impl._M_finish = copy._M_impl._M_finish;
        this->_M_impl._M_end_of_storage = copy._M_impl._M_end_of_storage;
        copy._M_impl._M_start = copy._M_impl._M_finish = copy._M_impl._M_end_of_storage = nullptr;
        return *this;
    }
    size_t common = n < size() ? n : size();
    for (size_t i = 0; i < common; ++i)
        this->_M_impl._M_start[i] = other._M_impl._M_start[i];
    while (size() > n)
        pop_back();
    for (size_t i = size(); i < n; ++i) {
        new (this->_M_impl._M_finish) T(other._M_impl._M_start[i]);
        ++this->_M_impl._M_finish;
    }
    return *this;
}

template <typename T, typename Alloc>
vector2<T, Alloc>::~vector2() {
    destroy_all();
    release();
}

template <typename T, typename Alloc>
void vector2<T, Alloc>::push_back(const T& x) {
    if (this->_M_impl._M_finish != this->_M_impl._M_end_of_storage) {
        new (this->_M_impl._M_finish) T(x);
        ++this->_M_impl._M_finish;
        return;
    }
    grow_and_append(x);
}

template <typename T, typename Alloc>
void vector2<T, Alloc>::grow_and_append(const T& x) {
    size_t old = size();
    if (max_size() - old < 1)
        throw std::bad_alloc();
    size_t grown = old + (old > 0 ? old : 1);
    if (grown < old || grown > max_size())
        grown = max_size();
    T* storage = this->_M_impl.allocate(grown);
    T* out = storage;
    bool appended = false;
    try {
        new (storage + old) T(x);
        appended = true;
        for (T* p = this->_M_impl._M_start; p != this->_M_impl._M_finish; ++p, ++out)
            new (out) T(*p);
    } catch (...) {
        for (T* q = storage; q != out; ++q)
            q->~T();
        if (appended)
            storage[old].~T();
        this->_M_impl.deallocate(storage);
        throw;
    }
    destroy_all();
    release();
    this->_M_impl._M_start = storage;
    this->_M_impl._M_finish = storage + old + 1;
    this->_M_impl._M_end_of_storage = storage + grown;
}

// The value is copied first: it may be one of the elements cleared.
template <typename T, typename Alloc>
void vector2<T, Alloc>::assign(size_t n, const T& value) {
    T copy(value);
    clear();
    reserve(n);
    for (size_t i = 0; i < n; ++i)
        push_back(copy);
}

template <typename T, typename Alloc>
void vector2<T, Alloc>::reserve(size_t n) {
    if (n <= capacity())
        return;
    if (n > max_size())
        throw std::bad_alloc();
    T* storage = this->_M_impl.allocate(n);
    T* out = storage;
    try {
        for (T* p = this->_M_impl._M_start; p != this->_M_impl._M_finish; ++p, ++out)
            new (out) T(*p);
    } catch (...) {
        for (T* q = storage; q != out; ++q)
            q->~T();
        this->_M_impl.deallocate(storage);
        throw;
    }
    size_t count = size();
    destroy_all();
    release();
    this->_M_impl._M_start = storage;
    this->_M_impl._M_finish = storage + count;
    this->_M_impl._M_end_of_storage = storage + n;
}

template <typename T, typename Alloc>
void vector2<T, Alloc>::pop_back() {
    if (empty())
        return;
    --this->_M_impl._M_finish;
    this->_M_impl._M_finish->~T();
}

template <typename T, typename Alloc>
void vector2<T, Alloc>::clear() {
    destroy_all();
    this->_M_impl._M_finish = this->_M_impl._M_start;
}

template <typename T, typename Alloc>
void vector2<T, Alloc>::destroy_all() {
    for (T* p = this->_M_impl._M_start; p != this->_M_impl._M_finish; ++p)
        p->~T();
}

template <typename T, typename Alloc>
void vector2<T, Alloc>::release() {
    if (this->_M_impl._M_start)
        this->_M_impl.deallocate(this->_M_impl._M_start);
    this->_M_impl._M_start = this->_M_impl._M_finish = this->_M_impl._M_end_of_storage = nullptr;
}

namespace mystl {

template <typename Iterator>
void iter_swap(Iterator a, Iterator b) {
    auto held = *a;
    *a = *b;
    *b = held;
}

template <typename Iterator>
void reverse(Iterator first, Iterator last) {
    if (first == last)
        return;
    --last;
    while (first < last) {
        iter_swap(first, last);
        ++first;
        --last;
    }
}

// Sifts the hole at `hole` down to a leaf, always taking the larger child,
// then pushes `value` back up from there. The exact steps fix the order in
// which equal keys come out of the sort, which the reports show.
template <typename Iterator, typename T, typename Less>
void adjust_heap(Iterator first, ptrdiff_t hole, ptrdiff_t len, const T& value, Less comp) {
    const ptrdiff_t top = hole;
    ptrdiff_t child = hole;
    while (child < (len - 1) / 2) {
        child = 2 * (child + 1);
        if (comp(*(first + child), *(first + (child - 1))))
            --child;
        *(first + hole) = *(first + child);
        hole = child;
    }
    if ((len & 1) == 0 && child == (len - 2) / 2) {
        child = 2 * (child + 1);
        *(first + hole) = *(first + (child - 1));
        hole = child - 1;
    }
    ptrdiff_t parent = (hole - 1) / 2;
    while (hole > top && comp(*(first + parent), value)) {
        *(first + hole) = *(first + parent);
        hole = parent;
        parent = (hole - 1) / 2;
    }
    *(first + hole) = value;
}

template <typename Iterator, typename Less>
void make_heap(Iterator first, Iterator last, Less comp) {
    ptrdiff_t n = last - first;
    if (n < 2)
        return;
    for (ptrdiff_t parent = (n - 2) / 2;; --parent) {
        auto value = *(first + parent);
        adjust_heap(first, parent, n, value, comp);
        if (parent == 0)
            return;
    }
}

template <typename Iterator, typename Less>
void sort_heap(Iterator first, Iterator last, Less comp) {
    while (last - first > 1) {
        --last;
        auto value = *last;
        *last = *first;
        adjust_heap(first, 0, last - first, value, comp);
    }
}

template <typename Iterator, typename Less>
void heap_sort(Iterator first, Iterator last, Less comp) {
    make_heap(first, last, comp);
    sort_heap(first, last, comp);
}

template <typename Iterator, typename Less>
void sort_distinct(Iterator first, Iterator last, Less comp) {
    if (first == last)
        return;
    Iterator previous = first;
    for (Iterator next = first; ++next != last; previous = next)
        if (!comp(*previous, *next)) {
            heap_sort(first, last, comp);
            return;
        }
}

}  // namespace mystl
