import * as React from "react";

export function PageActions({ children }: { children: React.ReactNode }) {
  return <div className="flex flex-row items-center gap-1">{children}</div>;
}
