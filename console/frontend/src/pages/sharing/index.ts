// The Sharing page's record in the frame's registry.
import { registerPage } from "../../frame/pages";
import { load, reset } from "./page";
import { SharingView, pageEsc } from "./view";

registerPage({
  id: "sharing",
  reset,
  load,
  view: () => SharingView(),
  title: "Sharing",
  read: "grant list",
  esc: pageEsc,
});
