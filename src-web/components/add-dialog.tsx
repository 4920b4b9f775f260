import { Loader, Plus } from "lucide-react";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
} from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { canAdd, type AddCollection } from "./use-add-collection";

export function AddDialog({ add }: { add: AddCollection }) {
  const enabled = canAdd(add.url, add.adding);

  return (
    <Dialog open={add.open} onOpenChange={add.setOpen}>
      <DialogTrigger className="mr-2 focus:outline-none focus-visible:ring-0" aria-label="Add">
        <Tooltip>
          <TooltipTrigger asChild>
            <span className="btn-icon -mt-2">
              <Plus size={18} strokeWidth={1.5} />
            </span>
          </TooltipTrigger>
          <TooltipContent>Add YouTube Playlist or Channel</TooltipContent>
        </Tooltip>
      </DialogTrigger>
      <DialogContent showCloseButton={false} aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle className="text-foreground">Add YouTube Playlist or Channel</DialogTitle>
        </DialogHeader>
        <div className="flex flex-col gap-2">
          <div className="flex flex-row gap-2">
            <Input
              placeholder="Enter YouTube playlist or channel URL"
              className="flex-1 bg-muted text-foreground focus-visible:ring-0"
              value={add.url}
              disabled={add.adding}
              onChange={(event) => add.setUrl(event.target.value)}
              onKeyDown={(event) => {
                if (event.key !== "Enter") return;
                event.preventDefault();
                if (enabled) void add.submitAdd();
              }}
            />
            <Button className="w-12" disabled={!enabled} onClick={() => void add.submitAdd()}>
              {add.adding ? <Loader className="h-4 w-4 animate-spin" aria-label="Adding" /> : "Add"}
            </Button>
          </div>
          {add.error !== null && (
            <p role="alert" className="text-sm text-red-500">
              {add.error}
            </p>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}
