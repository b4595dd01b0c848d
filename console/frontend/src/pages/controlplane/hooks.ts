// What the Control plane page takes from the frame.
import { UnreachableAlert } from "../../frame/view";
import { goPage } from "../../frame/shell";

export const UnreachableAlertHook = UnreachableAlert;
export { goPage };
