// A module that the test loads in a module layer of its own, made at run
// time: a named module that exists only after the VM turned live.
module cvptest.layer {
  exports cvptest.layer;
}
