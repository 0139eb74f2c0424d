import QtQml

// The items, separators and submenus of a FitMenu made when it first opens, in their order.
QtObject {
    default property list<QtObject> entries
}
