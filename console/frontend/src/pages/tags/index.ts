// The Tags page's record in the frame's registry.
import { registerPage } from "../../frame/pages";
import { T, load, reset } from "./page";
import { TagsView, pageEsc } from "./view";

registerPage({
  id: "tags",
  reset,
  load,
  view: () => TagsView(),
  title: "Tags",
  read: "group list",
  filter: 'input[data-filter="tags"]',
  esc: pageEsc,
  fly: () => T.sel !== "",
});
