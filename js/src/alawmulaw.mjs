// alawmulaw's interface, computed by this package's codec.
import api from './index.mjs';
import { createAlawmulaw } from './core.mjs';

export const { alaw, mulaw } = createAlawmulaw(api);
export default { alaw, mulaw };
