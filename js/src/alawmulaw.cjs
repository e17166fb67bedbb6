'use strict';
// alawmulaw's interface, computed by this package's codec.
const api = require('./index.cjs');
const { createAlawmulaw } = require('./core.cjs');

const { alaw, mulaw } = createAlawmulaw(api);
module.exports = { alaw, mulaw };
module.exports.default = module.exports;
